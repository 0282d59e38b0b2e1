// Initialises the research layer when the library is loaded. Nothing is torn
// down at unload: the application terminates the library itself.
#include "kavri/kavri_orv.h"

namespace KavriResearchInitializer {
namespace {

struct Initializer {
  Initializer() { static_cast<void>(kavri_orv_initialize()); }
};
const Initializer at_load;

}  // namespace
}  // namespace KavriResearchInitializer
