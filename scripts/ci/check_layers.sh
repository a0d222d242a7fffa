#!/usr/bin/env bash
# Fails on any include that points up the layers, bottom up:
#   machine, platform, base, then sound, render3d, landscape and closing (none of these four
#   includes another), then demo, then host;
# and on any SDL, FFmpeg, <thread> or <chrono> include outside host/. Inside host/, the rooms
# record/, window/ and web/ include none of one another, and what they share (host/ itself)
# includes none of them; only the entry point, host/main.cpp, brings them together. Generated asset headers
# (assets/) are data of the program image and may be included anywhere. tests/, bench/ and
# tools/ may include anything. Prints each offending include as file:line.
set -euo pipefail
cd "${1:-$(dirname "$0")/../..}"

declare -A rank=([machine]=0 [platform]=1 [base]=2 [sound]=3 [render3d]=3 [landscape]=3 [closing]=3
                 [demo]=4 [host]=5)
order="machine < platform < base < sound, render3d, landscape, closing < demo < host"
host_only='^(SDL[^/]*\.h|SDL2/.*|lib(avcodec|avformat|avutil|avfilter|avdevice|swresample|swscale)/.*|thread|chrono)$'

# The room of a path under host/: record, window or web, else what they share.
host_room() {
  local rest=${1#host/}
  case ${rest%%/*} in
    record|window|web) echo "${rest%%/*}" ;;
    *) echo shared ;;
  esac
}

bad=0
report() {
  echo "$1: $2" >&2
  bad=$((bad + 1))
}

files=()
for m in $(printf '%s\n' "${!rank[@]}" | sort); do
  [ -d "$m" ] || continue
  while IFS= read -r -d '' f; do files+=("$f"); done \
    < <(find "$m" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.inl' \) -print0 | sort -z)
done
[ ${#files[@]} -gt 0 ] || { echo "check_layers: no sources found under $(pwd)" >&2; exit 1; }

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]+)[>"]'
for f in "${files[@]}"; do
  module=${f%%/*}
  while IFS= read -r hit; do
    line=${hit%%:*}
    text=${hit#*:}
    [[ $text =~ $include_re ]] || continue
    delim=${BASH_REMATCH[1]}
    name=${BASH_REMATCH[2]}
    where="$f:$line"
    if [ "$module" != host ] && [[ $name =~ $host_only ]]; then
      close='"'; [ "$delim" = '<' ] && close='>'
      report "$where" "includes ${delim}${name}${close}, which only host/ may use"
      continue
    fi
    [ "$delim" = '"' ] || continue
    # A quoted include is a path from the project root, or relative to the including file.
    path=$name
    if [ -e "$(dirname "$f")/$name" ] && [[ $name == ../* || $name != */* ]]; then
      path=$(realpath -m --relative-to=. "$(dirname "$f")/$name")
    fi
    [[ $path == */* ]] || continue
    target=${path%%/*}
    if [ "$module" = host ] && [ "$target" = host ]; then
      from=$(host_room "$f") to=$(host_room "$path")
      if [ "$from" != "$to" ] && [ "$to" != shared ] && [ "$f" != host/main.cpp ]; then
        report "$where" "includes \"$name\": host/${from/shared/} may not include host/$to/"
      fi
      continue
    fi
    [ "$target" = "$module" ] && continue
    [ "$target" = assets ] && continue
    if [ -z "${rank[$target]+x}" ]; then
      report "$where" "includes \"$name\" from $target/, which is not a layer of the show"
    elif [ "${rank[$target]}" -ge "${rank[$module]}" ]; then
      report "$where" "includes \"$name\": $module/ may not include $target/"
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$f" || true)
done

if [ "$bad" -gt 0 ]; then
  echo "check_layers: $bad include(s) against the layers ($order; SDL, FFmpeg, <thread> and <chrono> only in host/;" \
       "host/record/, host/window/ and host/web/ apart, brought together only in host/main.cpp)" >&2
  exit 1
fi
echo "check_layers: ${#files[@]} files, every include points down the layers"
