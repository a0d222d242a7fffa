/*
 * Resets builder and tunnel state, leaving RunImage bytes and noted layouts untouched.
 */
#include "closing/closing.h"

#include "closing/run_image.h"
#include "closing/tunnel.h"

namespace closing {

void reset_closing() {
    reset_builder();
    reset_tunnel();
}

}  // namespace closing
