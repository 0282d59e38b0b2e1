// Owning copies of messages: for every operation and kind that references
// buffers, a copy equals its source, outlives it, and is released once; an
// allocation that fails at any point leaves nothing allocated and the source
// as it was. The buffers each kind references are listed here from the
// message table, independently of the code under test.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocols/platform_runtime_protocol/src/prp_allocator.h"
#include "tests/support/counting_allocator.h"

namespace {

using kavri_test::CountingAllocator;

// Points at the message's own pointer and length fields, not at the buffer. Tests can therefore
// set the fields through it, and a block taken before a release shows the values left after it. It
// is usable only as long as the message exists.
struct block_t {
  const void** data;
  uint64_t* length;
};

// One row of the table that drives the parameterized tests. `blocks` is called on a source and
// again on its copy, so it must return the same buffers in the same order each time; the position
// in the list pairs a copied buffer with its expected bytes.
struct kind_case {
  const char* name;
  prp_operation_enum_t operation;
  uint32_t kind;
  // The buffers the message references; may set list counts first.
  std::vector<block_t> (*blocks)(prp_message_t& m);
};

// For records that hold their buffer as a struct with `data` and `length`; kinds that name the two
// fields differently build their block by hand.
template <class Block>
block_t of(Block& b) {
  return {&b.data, &b.length};
}

// An empty list makes the copy test expect zero allocations, and gives the failure test no
// allocation to fail.
std::vector<block_t> none(prp_message_t&) { return {}; }

// A kind that gains a buffer must list it here, otherwise the allocation count no longer agrees
// with the list. The names become test names, so they must stay different from one another after
// punctuation is replaced.
const kind_case kCases[] = {
    {"stream 1 custom", PRP_OPERATION_ENUM_STREAM_PACKAGE, 1,
     [](prp_message_t& m) {
       auto& s = m.payload.stream.custom;
       return std::vector<block_t>{{&s.data, &s.data_length}};
     }},
    {"stream 7 image collection", PRP_OPERATION_ENUM_STREAM_PACKAGE, 7,
     [](prp_message_t& m) {
       auto& s = m.payload.stream.image_collection;
       return std::vector<block_t>{{&s.data, &s.data_length}};
     }},
    {"stream 11 wearable limited image", PRP_OPERATION_ENUM_STREAM_PACKAGE, 11,
     [](prp_message_t& m) {
       auto& s = m.payload.stream.wearable_limited_image;
       // Two buffers in one record: if the second allocation fails, the first has to be released
       // again.
       return std::vector<block_t>{{&s.first_image, &s.first_image_length}, {&s.second_image, &s.second_image_length}};
     }},
    {"stream 22 diagnostics image", PRP_OPERATION_ENUM_STREAM_PACKAGE, 22,
     [](prp_message_t& m) {
       auto& s = m.payload.stream.diagnostics_image;
       return std::vector<block_t>{{&s.data, &s.data_length}};
     }},
    {"stream 23 secondary camera", PRP_OPERATION_ENUM_STREAM_PACKAGE, 23,
     [](prp_message_t& m) {
       auto& s = m.payload.stream.secondary_camera_image;
       return std::vector<block_t>{{&s.data, &s.data_length}};
     }},
    {"stream 28 primary camera", PRP_OPERATION_ENUM_STREAM_PACKAGE, 28,
     [](prp_message_t& m) {
       auto& s = m.payload.stream.primary_camera_image;
       return std::vector<block_t>{{&s.data, &s.data_length}};
     }},
    {"stream 30 wearable diagnostics image", PRP_OPERATION_ENUM_STREAM_PACKAGE, 30,
     [](prp_message_t& m) {
       auto& s = m.payload.stream.wearable_diagnostics_image;
       return std::vector<block_t>{{&s.data, &s.data_length}};
     }},
    {"stream 31 wearable image", PRP_OPERATION_ENUM_STREAM_PACKAGE, 31,
     [](prp_message_t& m) {
       auto& s = m.payload.stream.wearable_image;
       return std::vector<block_t>{{&s.data, &s.data_length}};
     }},
    {"stream 34 algo debug", PRP_OPERATION_ENUM_STREAM_PACKAGE, 34,
     [](prp_message_t& m) {
       auto& s = m.payload.stream.algo_debug;
       return std::vector<block_t>{{&s.data, &s.data_length}};
     }},
    {"request 1 device connect", PRP_OPERATION_ENUM_COMMAND_REQUEST, 1,
     [](prp_message_t& m) {
       auto& r = m.payload.command_request.device_connect;
       return std::vector<block_t>{of(r.process_name), of(r.path)};
     }},
    {"request 2 custom", PRP_OPERATION_ENUM_COMMAND_REQUEST, 2,
     [](prp_message_t& m) { return std::vector<block_t>{of(m.payload.command_request.custom.data)}; }},
    {"request 18 calibration apply", PRP_OPERATION_ENUM_COMMAND_REQUEST, 18,
     [](prp_message_t& m) { return std::vector<block_t>{of(m.payload.command_request.calibration_apply.data)}; }},
    {"response 2 custom", PRP_OPERATION_ENUM_COMMAND_RESPONSE, 2,
     [](prp_message_t& m) { return std::vector<block_t>{of(m.payload.command_response.custom.data)}; }},
    {"response 17 calibration retrieve", PRP_OPERATION_ENUM_COMMAND_RESPONSE, 17,
     [](prp_message_t& m) { return std::vector<block_t>{of(m.payload.command_response.calibration_retrieve.data)}; }},
    {"response 21 diagnostic images", PRP_OPERATION_ENUM_COMMAND_RESPONSE, 21,
     [](prp_message_t& m) {
       auto& r = m.payload.command_response.diagnostic_images_retrieve;
       // The count limits how many images the allocator handles, so it must be set before the copy
       // is made.
       r.count = 4;
       std::vector<block_t> b;
       for (auto& image : r.images) b.push_back(of(image.data));
       // The loop collects every image of the array; only the first four are in use and count as
       // expected buffers.
       b.resize(4);
       return b;
     }},
    {"response 25 logs", PRP_OPERATION_ENUM_COMMAND_RESPONSE, 25,
     [](prp_message_t& m) {
       auto& r = m.payload.command_response.logs_retrieve;
       r.count = 3;
       // The name is stored inside the record, so it has to arrive with the record copy and needs
       // no allocation of its own.
       std::strcpy(r.logs[1].name, "second.log");
       return std::vector<block_t>{of(r.logs[0].data), of(r.logs[1].data), of(r.logs[2].data)};
     }},
    {"response 37 diagnostics data", PRP_OPERATION_ENUM_COMMAND_RESPONSE, 37,
     [](prp_message_t& m) { return std::vector<block_t>{of(m.payload.command_response.diagnostics_data_get)}; }},
    // Kinds that reference nothing cost one record copy.
    {"stream 3 gaze point", PRP_OPERATION_ENUM_STREAM_PACKAGE, 3, none},
    {"response 22 timestamp", PRP_OPERATION_ENUM_COMMAND_RESPONSE, 22, none},
    {"notification", PRP_OPERATION_ENUM_PROPERTY_NOTIFICATION, 5, none},
};

// A message of the case's kind whose every buffer is one of `sources`
// (`length` bytes each, distinct contents; null for 0).
struct source_t {
  // The message points into `buffers`, so the two must stay together. Returning or moving the
  // struct is fine: the vectors hand over their heap storage and the addresses in the message stay
  // valid.
  std::unique_ptr<prp_message_t> message = std::make_unique<prp_message_t>();
  std::vector<std::vector<uint8_t>> buffers;
};

source_t make_source(const kind_case& c, size_t length) {
  source_t s;
  prp_message_t& m = *s.message;
  // Initialized before anything is set, since operation and kind decide how the payload is read
  // and the fields not set here need a defined value.
  prp_init_message(&m);
  m.transaction_id = 77;
  m.operation = c.operation;
  // Responses carry their kind in a field of their own; the other operations use `kind`.
  if (c.operation == PRP_OPERATION_ENUM_COMMAND_RESPONSE)
    m.response_kind = c.kind;
  else
    m.kind = c.kind;
  const std::vector<block_t> blocks = c.blocks(m);
  s.buffers.resize(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    // The buffer is filled completely before its address is stored, because push_back may move the
    // storage. Starting values 31 apart keep buffers distinct: with 13 bytes the first holds 0 to
    // 12 and the second 31 to 43.
    for (size_t j = 0; j < length; ++j) s.buffers[i].push_back(static_cast<uint8_t>(i * 31 + j));
    *blocks[i].data = length ? s.buffers[i].data() : nullptr;
    *blocks[i].length = length;
  }
  return s;
}

// Copies the bytes of the record only, so the result still points at the source's buffers. This is
// the state prp_payload_allocator starts from: it replaces those pointers with new buffers, and
// prp_copy_payload then fills them. Padding is copied too, which lets a later memcmp compare whole
// records.
std::unique_ptr<prp_message_t> record_copy(const prp_message_t& source) {
  auto copy = std::make_unique<prp_message_t>();
  std::memcpy(static_cast<void*>(copy.get()), &source, sizeof source);
  return copy;
}

class PayloadCopies : public ::testing::TestWithParam<kind_case> {};

TEST_P(PayloadCopies, CopyEqualsItsSourceOutlivesItAndIsReleasedOnce) {
  const kind_case& c = GetParam();
  // Length 0 covers buffers that are absent: the pointer stays null and nothing may be allocated
  // for it.
  for (size_t length : {size_t{0}, size_t{13}}) {
    SCOPED_TRACE(length);
    CountingAllocator heap_counter;
    // Directs allocation and release to the counter, so the test sees each buffer the copy
    // obtains.
    const prp_accumulator_alloc_t heap{&heap_counter, CountingAllocator::allocate, CountingAllocator::release};
    source_t source = make_source(c, length);
    auto copy = record_copy(*source.message);
    // Allocation must come before copying, because the copying step writes into buffers that
    // already exist and refuses a missing one.
    ASSERT_TRUE(prp_payload_allocator(copy.get(), heap));
    ASSERT_TRUE(prp_copy_payload(copy.get(), source.message.get()));
    // Taken after the allocation and kept until the end; the blocks refer to the copy's fields, so
    // the checks after the release see what it left there.
    const std::vector<block_t> blocks = c.blocks(*copy);
    EXPECT_EQ(heap_counter.allocations(), length ? blocks.size() : 0u);

    // The source's buffers are overwritten and gone; the copy keeps its bytes.
    const std::vector<std::vector<uint8_t>> expected = source.buffers;
    // Overwritten before being freed, so a copy that still shared a source buffer would show 0xEE
    // instead of depending on what freed memory happens to contain.
    for (auto& buffer : source.buffers) std::fill(buffer.begin(), buffer.end(), 0xEE);
    source.buffers.clear();
    for (size_t i = 0; i < blocks.size(); ++i) {
      ASSERT_EQ(*blocks[i].length, length);
      ASSERT_EQ(*blocks[i].data == nullptr, length == 0);
      if (length) {
        EXPECT_EQ(0, std::memcmp(*blocks[i].data, expected[i].data(), length)) << i;
      }
    }
    if (c.operation == PRP_OPERATION_ENUM_COMMAND_RESPONSE && c.kind == 25) {
      EXPECT_STREQ(copy->payload.command_response.logs_retrieve.logs[1].name, "second.log");
    }

    prp_payload_deallocator(copy.get(), heap);
    EXPECT_EQ(heap_counter.live(), 0u);
    // Clearing pointer and length is what makes a repeated release harmless.
    for (const block_t& b : blocks) EXPECT_TRUE(*b.data == nullptr && *b.length == 0);
    // A second release finds nothing left to release.
    prp_payload_deallocator(copy.get(), heap);
    // Both totals run over the allocator's whole life, so a buffer released twice would make the
    // releases exceed the allocations.
    EXPECT_EQ(heap_counter.releases(), heap_counter.allocations());
  }
}

TEST_P(PayloadCopies, AFailedAllocationLeavesNothingAllocatedAndTheSourceAsItWas) {
  const kind_case& c = GetParam();
  // A throwaway source tells how many allocations this kind needs, one for each buffer.
  const size_t count = make_source(c, 5).buffers.size();
  // Fails each allocation in turn: with four images, n = 0 fails the first and n = 3 the last,
  // after three have succeeded and must be undone.
  for (size_t n = 0; n < count; ++n) {
    SCOPED_TRACE(n);
    CountingAllocator heap_counter;
    heap_counter.fail_after(static_cast<long>(n));
    const prp_accumulator_alloc_t heap{&heap_counter, CountingAllocator::allocate, CountingAllocator::release};
    source_t source = make_source(c, 5);
    const auto pristine = record_copy(*source.message);
    const std::vector<std::vector<uint8_t>> bytes = source.buffers;
    auto copy = record_copy(*source.message);
    EXPECT_FALSE(prp_payload_allocator(copy.get(), heap));
    EXPECT_EQ(heap_counter.live(), 0u);
    // The record started with the source's pointers, so entries the allocator never reached must
    // be cleared too. One left in place would have the release below free a buffer that belongs to
    // the source.
    for (const block_t& b : c.blocks(*copy)) EXPECT_TRUE(*b.data == nullptr && *b.length == 0);
    // Compares the source's pointers and lengths; the next check compares the bytes they lead to.
    EXPECT_EQ(0, std::memcmp(pristine.get(), source.message.get(), sizeof(prp_message_t)));
    EXPECT_EQ(bytes, source.buffers);
    // Releasing the failed copy releases nothing, of its own or the source's.
    prp_payload_deallocator(copy.get(), heap);
    EXPECT_EQ(heap_counter.releases(), heap_counter.allocations());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, PayloadCopies, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<kind_case>& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name: "stream 1 custom" becomes "stream_1_custom".
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Fills one entry for each text plus a last one without text, so three texts give an entry count
// of 4. The entries borrow the strings' own storage: `texts` must outlive the message and must not
// be resized or moved meanwhile.
prp_message_t* device_log(prp_message_t& m, std::vector<std::string>& texts) {
  prp_init_message(&m);
  m.operation = PRP_OPERATION_ENUM_STREAM_PACKAGE;
  m.kind = PRP_STREAM_ENUM_DEVICE_LOG;
  auto& log = m.payload.stream.device_log;
  log.entry_count = static_cast<uint32_t>(texts.size()) + 1;
  for (size_t i = 0; i < texts.size(); ++i) log.entries[i].text = texts[i].c_str();
  log.entries[texts.size()].text = nullptr;  // an entry without text
  return &m;
}

TEST(DeviceLogCopies, TextsAreDuplicatedWithTheirTerminatorAndReleasedAlone) {
  std::vector<std::string> texts{"first", "", "third entry"};
  auto source = std::make_unique<prp_message_t>();
  device_log(*source, texts);
  CountingAllocator heap_counter;
  const prp_accumulator_alloc_t heap{&heap_counter, CountingAllocator::allocate, CountingAllocator::release};
  auto copy = record_copy(*source);
  ASSERT_TRUE(prp_payload_allocator(copy.get(), heap));
  ASSERT_TRUE(prp_copy_payload(copy.get(), source.get()));
  // Four entries but three allocations: the empty text still needs one for its terminator, the
  // null text needs none.
  EXPECT_EQ(heap_counter.allocations(), 3u);
  const std::vector<std::string> expected = texts;
  for (auto& text : texts) text.assign(text.size(), 'x');
  const auto& log = copy->payload.stream.device_log;
  for (size_t i = 0; i < expected.size(); ++i) {
    // For the empty text, only the differing pointer proves a separate copy, because overwriting
    // zero characters leaves its content the same.
    EXPECT_NE(log.entries[i].text, source->payload.stream.device_log.entries[i].text);
    EXPECT_STREQ(log.entries[i].text, expected[i].c_str());
  }
  EXPECT_EQ(log.entries[3].text, nullptr);
  prp_payload_deallocator(copy.get(), heap);
  EXPECT_EQ(heap_counter.live(), 0u);
}

TEST(DeviceLogCopies, AFailedTextLeavesNoTextAndNothingAllocated) {
  // Each of the three texts fails once; at n = 2 two duplicates already exist and have to be
  // released.
  for (long n = 0; n < 3; ++n) {
    std::vector<std::string> texts{"a", "b", "c"};
    auto source = std::make_unique<prp_message_t>();
    device_log(*source, texts);
    CountingAllocator heap_counter;
    heap_counter.fail_after(n);
    const prp_accumulator_alloc_t heap{&heap_counter, CountingAllocator::allocate, CountingAllocator::release};
    auto copy = record_copy(*source);
    EXPECT_FALSE(prp_payload_allocator(copy.get(), heap));
    EXPECT_EQ(heap_counter.live(), 0u);
    // Covers all four entries, as those after the failing one would otherwise still hold the
    // source's pointers.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(copy->payload.stream.device_log.entries[i].text, nullptr);
    EXPECT_STREQ(source->payload.stream.device_log.entries[1].text, "b");
  }
}

TEST(DeviceLogCopies, FreeDeviceLogsReleasesTheFirstEntriesOnly) {
  std::vector<std::string> texts{"a", "b", "c"};
  auto source = std::make_unique<prp_message_t>();
  device_log(*source, texts);
  auto copy = record_copy(*source);
  // Uses the default allocator, since free_device_logs takes no allocator argument and must
  // release what was allocated here.
  ASSERT_TRUE(prp_payload_allocator(copy.get()));
  auto& log = copy->payload.stream.device_log;
  const char* third = log.entries[2].text;
  // The second argument is the number of entries to release, counted from the first, and not the
  // entry count of the log.
  EXPECT_EQ(free_device_logs(log, 2), 0);
  EXPECT_EQ(log.entries[0].text, nullptr);
  EXPECT_EQ(log.entries[1].text, nullptr);
  EXPECT_EQ(log.entries[2].text, third);
  EXPECT_EQ(free_device_logs(log, 0), 0);
  // Finds the first two entries already null and has to skip them while still releasing the third.
  prp_payload_deallocator(copy.get());
  EXPECT_EQ(log.entries[2].text, nullptr);
}

TEST(PayloadCopyRefusals, MismatchedOperationsKindsAndOperationsAbove13GiveFalse) {
  std::vector<uint8_t> bytes(8, 1);
  auto stream = std::make_unique<prp_message_t>();
  prp_init_message(stream.get());
  stream->operation = PRP_OPERATION_ENUM_STREAM_PACKAGE;
  stream->kind = PRP_STREAM_ENUM_CUSTOM;
  stream->payload.stream.custom = {1, bytes.data(), bytes.size()};
  auto response = record_copy(*stream);
  // Payload and kind number are the same as in the source; only the operation differs, and that
  // alone must stop the copy.
  response->operation = PRP_OPERATION_ENUM_COMMAND_RESPONSE;
  EXPECT_FALSE(prp_copy_payload(response.get(), stream.get()));
  auto other_kind = record_copy(*stream);
  other_kind->kind = PRP_STREAM_ENUM_ALGO_DEBUG;
  EXPECT_FALSE(prp_copy_payload(other_kind.get(), stream.get()));

  auto above = record_copy(*stream);
  above->operation = prp_operation_enum_t(14);
  EXPECT_FALSE(prp_payload_allocator(above.get()));
  // Source and destination now agree, so the refusal comes from the operation itself and not from
  // a mismatch.
  auto above_source = record_copy(*above);
  EXPECT_FALSE(prp_copy_payload(above.get(), above_source.get()));
  // Operations 12 and 13 reference nothing.
  auto twelve = record_copy(*stream);
  twelve->operation = prp_operation_enum_t(13);
  // Succeeds although the payload bytes still hold a pointer and a length from the stream message:
  // for this operation they are not read as a buffer.
  EXPECT_TRUE(prp_payload_allocator(twelve.get()));

  // A length whose destination has no buffer cannot be copied into.
  auto unallocated = record_copy(*stream);
  // Only the pointer is cleared; the length still says 8, as if the allocation step had been left
  // out.
  unallocated->payload.stream.custom.data = nullptr;
  EXPECT_FALSE(prp_copy_payload(unallocated.get(), stream.get()));
}

TEST(PayloadCopyCounts, ListCountsAreCutToTheirArrays) {
  auto source = std::make_unique<prp_message_t>();
  prp_init_message(source.get());
  source->operation = PRP_OPERATION_ENUM_COMMAND_RESPONSE;
  source->response_kind = PRP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE;
  auto& images = source->payload.command_response.diagnostic_images_retrieve;
  images.count = 1000;  // a runtime's count beyond the array
  std::vector<uint8_t> bytes(4, 9);
  // All entries share one buffer, but each copied entry must get its own, so the allocations equal
  // the array's capacity and not 1.
  for (auto& image : images.images) image.data = {bytes.data(), bytes.size()};
  CountingAllocator heap_counter;
  const prp_accumulator_alloc_t heap{&heap_counter, CountingAllocator::allocate, CountingAllocator::release};
  auto copy = record_copy(*source);
  ASSERT_TRUE(prp_payload_allocator(copy.get(), heap));
  // Only the copy went through the allocator, so the source still says 1000 and the copying has to
  // stop at the end of the array by itself.
  ASSERT_TRUE(prp_copy_payload(copy.get(), source.get()));
  EXPECT_EQ(copy->payload.command_response.diagnostic_images_retrieve.count, uint32_t{PRP_DIAGNOSTIC_IMAGE_CAPACITY});
  EXPECT_EQ(heap_counter.allocations(), size_t{PRP_DIAGNOSTIC_IMAGE_CAPACITY});
  prp_payload_deallocator(copy.get(), heap);
  EXPECT_EQ(heap_counter.live(), 0u);

  // Enumeration elements, whose count is signed, likewise.
  for (const auto& [count, kept] : {std::pair{1000, PRP_ENUMERATION_ELEMENT_CAPACITY}, std::pair{-5, 0}}) {
    auto elements = std::make_unique<prp_message_t>();
    prp_init_message(elements.get());
    elements->operation = PRP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE;
    // 1000 is cut to the capacity and -5 becomes 0. A negative count treated as unsigned would
    // turn into a huge one and be cut to the capacity instead.
    elements->element_count = count;
    ASSERT_TRUE(prp_payload_allocator(elements.get()));
    EXPECT_EQ(elements->element_count, kept);
  }
}

}  // namespace
