// The initial-values queue: one entry per property, both kinds on one entry,
// last queued first, and a full queue that drops the newcomer.
#include <gtest/gtest.h>

#include "clients/velmo/src/core/notification_initial_values_buffer.h"

namespace {

// The tests call the queue's functions directly, with no device or peer, and check return values,
// the entry count and, in one place, the entry array itself. The fixture gives each test a fresh
// queue built on its own context. Values come from a small helper that fills the frequency member
// of a zeroed union; where a test looks only at keys and kinds, the same value also serves for
// unrelated properties. The last argument of add and remove selects which of the two kinds is
// meant.
prp_property_union_t frequency(float value) {
  prp_property_union_t v{};
  v.advanced_gaze_output_frequency = value;
  return v;
}

class InitialValuesQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    context = sif_context_create(1, 0, 0, nullptr, 0);
    ASSERT_NE(context, nullptr);
    // The context has to exist first, since creating a queue without one is refused.
    ASSERT_TRUE(notification_initial_values_buffer_create(&queue, context));
  }
  void TearDown() override {
    // The queue was created from the context, so it is destroyed while the context still exists.
    notification_initial_values_buffer_destroy(&queue);
    sif_context_destroy(context);
  }
  // GoogleTest runs TearDown even when an assertion in SetUp fails, so both members need defined
  // starting values.
  sif_ctx* context = nullptr;
  notification_initial_values_buffer_t queue{};
};

TEST_F(InitialValuesQueue, ReplacesInPlaceKeepsTheOtherKindAndPopsTheLastFirst) {
  const prp_property_union_t v30 = frequency(30), v60 = frequency(60);
  ASSERT_TRUE(notification_initial_values_buffer_add(&queue, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, &v30, false));
  ASSERT_TRUE(notification_initial_values_buffer_add(&queue, PRP_PROPERTY_ENUM_DEVICE_NAME, &v30, true));
  // The third add finds the frequency already queued: 60 replaces 30 and the second kind joins the
  // first, so three adds leave two entries.
  ASSERT_TRUE(notification_initial_values_buffer_add(&queue, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, &v60, true));
  EXPECT_EQ(notification_initial_values_buffer_get_count(&queue), 2);

  // Left uninitialised, since pop fills it; the asserted pops end the test before an unfilled
  // entry could be read.
  notification_initial_values_buffer_entry_t entry;
  ASSERT_TRUE(notification_initial_values_buffer_pop(&queue, &entry));
  // The frequency was updated last but keeps its earlier place, so the name, appended after it,
  // still leaves first.
  EXPECT_EQ(entry.property, PRP_PROPERTY_ENUM_DEVICE_NAME) << "last appended leaves first";
  ASSERT_TRUE(notification_initial_values_buffer_pop(&queue, &entry));
  EXPECT_EQ(entry.property, PRP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY);
  EXPECT_EQ(entry.value.advanced_gaze_output_frequency, 60.0f);
  EXPECT_TRUE(entry.for_notification);
  EXPECT_TRUE(entry.for_property_callback);
  EXPECT_FALSE(notification_initial_values_buffer_pop(&queue, &entry));
}

TEST_F(InitialValuesQueue, RemoveClearsOneKindAndDropsTheEntryWithTheLast) {
  const prp_property_union_t v = frequency(1);
  notification_initial_values_buffer_add(&queue, PRP_PROPERTY_ENUM_DISPLAY_AREA, &v, false);
  notification_initial_values_buffer_add(&queue, PRP_PROPERTY_ENUM_DEVICE_NAME, &v, false);
  notification_initial_values_buffer_add(&queue, PRP_PROPERTY_ENUM_DEVICE_NAME, &v, true);
  notification_initial_values_buffer_add(&queue, PRP_PROPERTY_ENUM_FAULTS, &v, true);

  EXPECT_TRUE(notification_initial_values_buffer_remove(&queue, PRP_PROPERTY_ENUM_DEVICE_NAME, true));
  // The entry is still queued for the other kind, yet the second removal reports false: the result
  // tells whether the requested kind was set, not whether the property is present. The count
  // therefore stays at 3.
  EXPECT_FALSE(notification_initial_values_buffer_remove(&queue, PRP_PROPERTY_ENUM_DEVICE_NAME, true));
  EXPECT_EQ(notification_initial_values_buffer_get_count(&queue), 3);
  // The first entry goes; the last moves into its place.
  EXPECT_TRUE(notification_initial_values_buffer_remove(&queue, PRP_PROPERTY_ENUM_DISPLAY_AREA, false));
  EXPECT_EQ(notification_initial_values_buffer_get_count(&queue), 2);
  // The array held display area, name, faults; removing index 0 moves faults there and leaves the
  // name at index 1. Removal thus changes the order in which later pops return entries.
  EXPECT_EQ(queue.entries[0].property, PRP_PROPERTY_ENUM_FAULTS);
  EXPECT_FALSE(notification_initial_values_buffer_remove(&queue, PRP_PROPERTY_ENUM_WARNINGS, false));
  notification_initial_values_buffer_clear(&queue);
  EXPECT_EQ(notification_initial_values_buffer_get_count(&queue), 0);
}

TEST_F(InitialValuesQueue, AFullQueueDropsTheNewValue) {
  const prp_property_union_t v = frequency(1);
  // Distinct keys beyond the property range fill it; one more is refused.
  for (int32_t i = 0; i < NOTIFICATION_INITIAL_VALUES_CAPACITY; ++i)
    ASSERT_TRUE(notification_initial_values_buffer_add(&queue, static_cast<prp_property_enum_t>(100 + i), &v, false));
  // The keys in use run from 100 to 99 plus the capacity, so the device name would need an entry
  // of its own.
  EXPECT_FALSE(notification_initial_values_buffer_add(&queue, PRP_PROPERTY_ENUM_DEVICE_NAME, &v, false));
  // Key 100 was the first one added; giving it the other kind needs no free place, so the count
  // stays at the capacity.
  EXPECT_TRUE(notification_initial_values_buffer_add(&queue, static_cast<prp_property_enum_t>(100), &v, true))
      << "an existing entry is still replaced";
  EXPECT_EQ(notification_initial_values_buffer_get_count(&queue), NOTIFICATION_INITIAL_VALUES_CAPACITY);
}

TEST(InitialValuesQueueNull, NullQueueAndContextAreRefused) {
  notification_initial_values_buffer_t queue{};
  // The queue pointer is valid here, so the refusal is due to the null context alone.
  EXPECT_FALSE(notification_initial_values_buffer_create(&queue, nullptr));
  EXPECT_FALSE(notification_initial_values_buffer_create(nullptr, nullptr));
  EXPECT_EQ(notification_initial_values_buffer_get_count(nullptr), 0);
  notification_initial_values_buffer_entry_t entry;
  EXPECT_FALSE(notification_initial_values_buffer_pop(nullptr, &entry));
}

}  // namespace
