/*
 * Picks the fault armed for a request and works out what to send because of it. take() finds the
 * matching rule and uses it up; plan_answer() turns the normal answer and that fault into a list
 * of pieces, each with its bytes, delay, hold and close flags. Nothing is sent here: the plan only
 * describes it, in order.
 */
#include "tests/peers/prp_service_peer/fault_rules.h"

#include <algorithm>
#include <memory>

#include "tests/peers/prp_service_peer/responder.h"

namespace kavri_test {

// The first match in the list wins, so an earlier broad rule hides a later narrow one until it is
// used up. A negative operation or kind matches any request.
std::optional<PrpFault> FaultRules::take(PrpChannel channel, uint32_t operation, uint32_t kind) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->channel != channel) continue;
    if (it->operation >= 0 && static_cast<uint32_t>(it->operation) != operation) continue;
    if (it->kind >= 0 && static_cast<uint32_t>(it->kind) != kind) continue;
    // Copied first, because the next line may erase the rule. The copy still has the count from
    // before this use.
    PrpFault fault = *it;
    // With times 2 the rule serves two requests and is erased at the second. At 0 or below it is
    // not counted and stays.
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

namespace {

// An answer that cannot be encoded (a kind without a record) goes out as a
// refusal with result 1, as a service would report its own failure.
std::vector<uint8_t> encode_or_refuse(int32_t version, const prp_message_t& request, const prp_message_t& answer) {
  std::vector<uint8_t> frame;
  if (encode_answer(version, answer, &frame) == PRP_ERROR_NO_ERROR) return frame;
  auto refused = std::make_unique<prp_message_t>();
  refusal(request, PRP_ERROR_ENUM_INTERNAL, refused.get());
  encode_answer(version, *refused, &frame);
  return frame;
}

// Kind words live in the first word for operations 0 to 3, 5, 7, 9 and 11,
// in the second for the responses 4, 6, 8 and 10.
bool kind_in_second_word(uint32_t operation) {
  return operation == PRP_OPERATION_ENUM_PROPERTY_SET_RESPONSE ||
         operation == PRP_OPERATION_ENUM_PROPERTY_GET_RESPONSE ||
         operation == PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE ||
         operation == PRP_OPERATION_ENUM_COMMAND_RESPONSE;
}

Outgoing answer_piece(std::vector<uint8_t> bytes, int32_t delay_ms) {
  Outgoing piece;
  piece.bytes = std::move(bytes);
  piece.delay_ms = delay_ms;
  return piece;
}

}  // namespace

std::vector<Outgoing> plan_answer(int32_t version, const prp_message_t& request, const prp_message_t& normal,
                                  const std::optional<PrpFault>& fault) {
  if (!fault) return {answer_piece(encode_or_refuse(version, request, normal), 0)};
  // Most actions edit this copy and break to the common encoding at the end; those that send no
  // bytes, cut bytes or raw bytes return on their own.
  auto changed = std::make_unique<prp_message_t>(normal);
  Outgoing last = answer_piece({}, fault->delay_ms);
  std::vector<Outgoing> plan;
  switch (fault->action) {
    case PrpFaultAction::none:
    case PrpFaultAction::unapplied:
      break;
    case PrpFaultAction::hold:
      last.hold = true;
      break;
    case PrpFaultAction::result:
      changed->result = static_cast<uint32_t>(fault->value);
      break;
    case PrpFaultAction::refuse:
      refusal(request, static_cast<uint32_t>(fault->value), changed.get());
      break;
    case PrpFaultAction::wrong_id:
      // Unsigned arithmetic, so the id wraps around: request 7 with value 1 is answered as 8.
      changed->transaction_id = request.transaction_id + static_cast<uint32_t>(fault->value);
      break;
    case PrpFaultAction::late_then_real: {
      auto late = std::make_unique<prp_message_t>(normal);
      // For request 7 and value 1, an answer with id 6 goes first without delay, then the real one
      // with id 7 after the fault's delay.
      late->transaction_id = request.transaction_id - static_cast<uint32_t>(fault->value);
      plan.push_back(answer_piece(encode_or_refuse(version, request, *late), 0));
      break;
    }
    case PrpFaultAction::wrong_operation:
      prp_init_message(changed.get());
      changed->transaction_id = request.transaction_id;
      changed->operation = static_cast<prp_operation_enum_t>(fault->value);
      // The operation decides which word carries the kind, so it has to be set before this test.
      if (kind_in_second_word(changed->operation)) {
        changed->response_kind = request.kind;
      } else {
        changed->kind = request.kind;
      }
      break;
    case PrpFaultAction::wrong_kind: {
      // Kept because prp_init_message wipes the record, and the id, operation and result are
      // needed again after it.
      const prp_message_t kept = *changed;
      prp_init_message(changed.get());
      changed->transaction_id = kept.transaction_id;
      changed->operation = kept.operation;
      if (kind_in_second_word(kept.operation)) {
        changed->result = kept.result;
        changed->response_kind = static_cast<uint32_t>(fault->value);
      } else {
        changed->kind = static_cast<uint32_t>(fault->value);
      }
      break;
    }
    case PrpFaultAction::silence:
      // The plan is still empty here, so nothing is sent for the request.
      return plan;
    case PrpFaultAction::close:
    case PrpFaultAction::close_held: {
      std::vector<uint8_t> frame = encode_or_refuse(version, request, normal);
      // Value is the number of bytes to send before closing: 8 cuts a longer frame to 8 bytes, a
      // negative value sends none, and one beyond the frame's size sends it whole without padding.
      frame.resize(std::min<size_t>(frame.size(), static_cast<size_t>(std::max<int64_t>(fault->value, 0))));
      last.bytes = std::move(frame);
      last.close_after = true;
      last.hold = fault->action == PrpFaultAction::close_held;
      plan.push_back(std::move(last));
      return plan;
    }
    case PrpFaultAction::garbage:
      last.bytes = fault->bytes.empty() ? std::vector<uint8_t>(64, 0xA5) : fault->bytes;
      plan.push_back(std::move(last));
      return plan;
  }
  // A changed answer that has no encoding leaves here as a refusal instead.
  last.bytes = encode_or_refuse(version, request, *changed);
  plan.push_back(std::move(last));
  return plan;
}

}  // namespace kavri_test
