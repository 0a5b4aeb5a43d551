#include "toolkit/SystemColors.h"
namespace dov {
void InstallSystemColors() {}
}  // namespace dov
