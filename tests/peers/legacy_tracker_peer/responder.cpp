/*
 * Picks the answer to a request from the first source that has one, and wraps it in a response
 * with the request's transaction and message ids.
 */
#include "tests/peers/legacy_tracker_peer/responder.h"

#include "tests/peers/legacy_tracker_peer/packages.h"

namespace kavri_test {

std::vector<uint8_t> Responder::answer(const LegacyRequest& request,
                                       std::vector<std::vector<uint8_t>>* notifications) {
  // A script comes first, even for negotiation, where it hides version_. The device is then not
  // asked, so it adds no notifications.
  const auto scripted = answers_.find(request.message_id);
  if (scripted != answers_.end())
    return legacy_package(kPackageResponse, request.transaction_id, request.message_id, scripted->second.error_word,
                          scripted->second.payload);
  if (request.message_id == kNegotiation)
    return legacy_package(kPackageResponse, request.transaction_id, request.message_id, 0,
                          LegacyPayload().u32(version_));
  DeviceAnswer device;
  if (device_.answer(request, version_, &device)) {
    for (auto& package : device.notifications) notifications->push_back(std::move(package));
    return legacy_package(kPackageResponse, request.transaction_id, request.message_id, device.error_word,
                          device.payload);
  }
  // A message nobody handles still gets an answer, with error word 0 and no payload.
  return legacy_package(kPackageResponse, request.transaction_id, request.message_id);
}

}  // namespace kavri_test
