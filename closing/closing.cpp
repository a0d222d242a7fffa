#include "closing/closing.h"

namespace closing {

void reset_closing() {}
void build_run_image() {}
void run_closing_scene() {}

}  // namespace closing
