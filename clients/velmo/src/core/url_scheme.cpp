#include "clients/velmo/src/core/url_scheme.h"

#include <cstring>

#include "flavor/flavor.h"

bool url_scheme_served(const char* url) {
  static constexpr const char* kFull[] = {"kavri-prp://", "kavri-vlp://", "qev-tcp://"};
  static constexpr const char* kLean[] = {"kavri-prp://", "kavri-inproc-prp://"};
  const auto starts_with_one_of = [url](const auto& schemes) {
    for (const char* scheme : schemes)
      if (std::strncmp(url, scheme, std::strlen(scheme)) == 0) return true;
    return false;
  };
  return kavri::flavor::lean ? starts_with_one_of(kLean) : starts_with_one_of(kFull);
}
