# The static site: index.html, fixedpoint.js (the module and the page script), fixedpoint.wasm,
# the audio worklet and the icon, all in site/.

# The asset embedder runs under node at build time, on the real files.
target_link_options(embed PRIVATE -sNODERAWFS=1 -sWASM_ASYNC_COMPILATION=0 -sENVIRONMENT=node)

set(WEB_DIR ${CMAKE_SOURCE_DIR}/host/web)
set(SITE_DIR ${CMAKE_BINARY_DIR}/site)
add_executable(fixedpoint_web host/web/web_host.cpp host/web/paced.cpp host/picture.cpp host/png_bytes.cpp
  host/transport.cpp host/headless.cpp)
target_link_libraries(fixedpoint_web PRIVATE fixedpoint_core)
set_target_properties(fixedpoint_web PROPERTIES OUTPUT_NAME fixedpoint SUFFIX .js
  RUNTIME_OUTPUT_DIRECTORY ${SITE_DIR})
target_link_options(fixedpoint_web PRIVATE
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=16384
  -sMODULARIZE -sEXPORT_NAME=createFixedPoint
  -sENVIRONMENT=web,worker
  -sALLOW_MEMORY_GROWTH=1
  -sEXPORTED_RUNTIME_METHODS=ccall,UTF8ToString
  -sEXPORTED_FUNCTIONS=_malloc,_free
  --extern-post-js ${WEB_DIR}/page.js)
set_property(TARGET fixedpoint_web APPEND PROPERTY LINK_DEPENDS ${WEB_DIR}/page.js)
set(SITE_FILES "")
foreach(file index.html worklet.js)
  add_custom_command(OUTPUT ${SITE_DIR}/${file}
    COMMAND ${CMAKE_COMMAND} -E copy ${WEB_DIR}/${file} ${SITE_DIR}/${file}
    DEPENDS ${WEB_DIR}/${file})
  list(APPEND SITE_FILES ${SITE_DIR}/${file})
endforeach()

# The program's icon, drawn for the site (under node, without libpng): the tab's and a shared
# link's picture.
add_executable(make_icon tools/make_icon.cpp host/png_bytes.cpp)
target_compile_definitions(make_icon PRIVATE FIXEDPOINT_PLAIN_PNG=1)
target_link_libraries(make_icon PRIVATE fixedpoint_core)
target_link_options(make_icon PRIVATE -sNODERAWFS=1 -sWASM_ASYNC_COMPILATION=0 -sENVIRONMENT=node)
set(ICON_DIR ${CMAKE_BINARY_DIR}/site-icon)
add_custom_command(OUTPUT ${SITE_DIR}/icon.png
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ICON_DIR}
  COMMAND make_icon ${ICON_DIR} 256
  COMMAND ${CMAKE_COMMAND} -E copy ${ICON_DIR}/fixedpoint-256.png ${SITE_DIR}/icon.png
  DEPENDS make_icon)
list(APPEND SITE_FILES ${SITE_DIR}/icon.png)
add_custom_target(site ALL DEPENDS fixedpoint_web ${SITE_FILES})
