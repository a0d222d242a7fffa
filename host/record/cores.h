#pragma once

namespace host {

// The cores this process may run on (its affinity mask), at least 1.
int usable_cores();

}  // namespace host
