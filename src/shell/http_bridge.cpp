#include "lib.hpp"
namespace tessaro::shell {
int serve(Runtime&, const ServeOptions&) { return 1; }
}  // namespace tessaro::shell
