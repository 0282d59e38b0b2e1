// Illumination modes and face types: in this library PRP properties 30 and
// 29 of a platform runtime service. Names are at most 63 characters and
// always reach the application terminated.
#include <cstring>

#include "kavri/kavri_subscriptions.h"

#include "clients/velmo/src/api/property_enumeration.h"
#include "clients/velmo/src/api/subscription_wrapper.h"

namespace {

using name_receiver_t = void (*)(const char* name, void* user_data);
// copy_name always writes this many bytes, so a getter's caller must provide a buffer of at least
// this size.
constexpr size_t kNameSize = PRP_NAME_TEXT_CAPACITY;

// At most 63 characters of `in`, measured within its 64 bytes, into a zeroed `out`.
void copy_name(char (&out)[kNameSize], const char* in, size_t in_size) {
  // Clearing the whole buffer supplies the terminator and leaves no old bytes behind a short name.
  std::memset(out, 0, kNameSize);
  // The limit is the smaller of the two sizes less one. With both at 64, a name of 70 characters
  // is cut to 63 and the last byte stays zero. The source size must be at least 1, since 0 less
  // one would wrap to a huge limit.
  std::memcpy(out, in, strnlen(in, (in_size < kNameSize ? in_size : kNameSize) - 1));
}

// The union member is a template argument, so each instantiation is a plain function that can
// itself be passed to enumerate_property as a template argument.
template <prp_enumerable_name_t prp_enumerable_property_union_t::*member>
void deliver_name(const prp_enumerable_property_union_t& element, name_receiver_t to, void* user_data) {
  // A local copy: the receiver must copy the name if it wants to keep it after returning.
  char name[kNameSize];
  copy_name(name, (element.*member).text, sizeof (element.*member).text);
  to(name, user_data);
}

// A null name gives 8, logged; otherwise the name is written cut to 63 characters.
kavri_error_t set_name(kavri_device_t* device, prp_property_enum_t property,
                       prp_enumerable_name_t prp_property_union_t::*member, const char* name, const char* function) {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!name) return wrapper_result(device, KAVRI_ERROR_INVALID_PARAMETER, function);
  prp_property_union_t value{};
  // The real size of the application's string is unknown; kNameSize only bounds the scan, which
  // stops earlier at the terminator.
  copy_name((value.*member).text, name, kNameSize);
  return wrapper_result(device, kavri_property_set(device, property, &value), function);
}

// The member has to be a template argument here, because the receiver below must work without
// captures to convert to a plain function pointer.
template <prp_enumerable_name_t prp_property_union_t::*member>
kavri_error_t get_name(kavri_device_t* device, prp_property_enum_t property, char* out, const char* function) {
  if (!device) return KAVRI_ERROR_INVALID_PARAMETER;
  if (!out) return wrapper_result(device, KAVRI_ERROR_INVALID_PARAMETER, function);
  const auto receiver = [](const prp_property_union_t* value, void* target) {
    // Turns the user data back into the caller's array, so copy_name can bind to it and clear all
    // of it first.
    copy_name(*static_cast<char(*)[kNameSize]>(target), (value->*member).text, kNameSize);
  };
  return wrapper_result(device, kavri_property_get(device, property, receiver, out), function);
}

// The generic enumeration makes the checks and logs; no line of its own here.
template <prp_enumerable_name_t prp_enumerable_property_union_t::*member>
kavri_error_t enumerate_names(kavri_device_t* device, prp_property_enum_t property, name_receiver_t receiver,
                              void* user_data, const char* function) {
  return enumerate_property<deliver_name<member>>(function, device, property, receiver, user_data);
}

}  // namespace

KAVRI_EXPORT kavri_error_t kavri_enumerate_illumination_modes(kavri_device_t* device, name_receiver_t receiver,
                                                              void* user_data) KAVRI_NOEXCEPT {
  // __func__ is taken here, so that the log names the exported function and not a shared helper.
  return enumerate_names<&prp_enumerable_property_union_t::illumination_mode>(
      device, PRP_PROPERTY_ENUM_ILLUMINATION_MODE, receiver, user_data, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_set_illumination_mode(kavri_device_t* device, const char* name) KAVRI_NOEXCEPT {
  // Setting needs no callback, so the member travels as an ordinary argument instead of a template
  // argument.
  return set_name(device, PRP_PROPERTY_ENUM_ILLUMINATION_MODE, &prp_property_union_t::illumination_mode, name,
                  __func__);
}

KAVRI_EXPORT kavri_error_t kavri_get_illumination_mode(kavri_device_t* device, char name[64]) KAVRI_NOEXCEPT {
  return get_name<&prp_property_union_t::illumination_mode>(device, PRP_PROPERTY_ENUM_ILLUMINATION_MODE, name,
                                                            __func__);
}

KAVRI_EXPORT kavri_error_t kavri_enumerate_face_types(kavri_device_t* device, name_receiver_t receiver,
                                                      void* user_data) KAVRI_NOEXCEPT {
  return enumerate_names<&prp_enumerable_property_union_t::face_type>(device, PRP_PROPERTY_ENUM_FACE_TYPE, receiver,
                                                                      user_data, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_set_face_type(kavri_device_t* device, const char* name) KAVRI_NOEXCEPT {
  // The name is not compared with the enumerated face types here; the result of the property write
  // decides.
  return set_name(device, PRP_PROPERTY_ENUM_FACE_TYPE, &prp_property_union_t::face_type, name, __func__);
}

KAVRI_EXPORT kavri_error_t kavri_get_face_type(kavri_device_t* device, char name[64]) KAVRI_NOEXCEPT {
  return get_name<&prp_property_union_t::face_type>(device, PRP_PROPERTY_ENUM_FACE_TYPE, name, __func__);
}
