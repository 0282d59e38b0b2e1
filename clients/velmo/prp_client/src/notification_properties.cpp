/*
 * Decides by a linear search in one fixed table, so the table alone settles the answer: the order
 * of its entries has no effect, and a property missing from it gives false.
 */
#include "clients/velmo/prp_client/src/notification_properties.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array kPropertyBacked{
    PRP_PROPERTY_ENUM_USER_PRESENCE,     PRP_PROPERTY_ENUM_FACE_ID_STATE,
    PRP_PROPERTY_ENUM_FACE_ID_PARAMETERS, PRP_PROPERTY_ENUM_FIELD_OF_USE,
    PRP_PROPERTY_ENUM_DISPLAY_ID,         PRP_PROPERTY_ENUM_PRESENCE,
    PRP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL, PRP_PROPERTY_ENUM_REMOTE_CAMERA_LISTENER,
};

}  // namespace

bool kavri_notification_is_implemented_as_property(prp_property_enum_t property) {
  return std::find(kPropertyBacked.begin(), kPropertyBacked.end(), property) != kPropertyBacked.end();
}
