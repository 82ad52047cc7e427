// Events and their generation parameters.
#include <gtest/gtest.h>

#include "om_event.h"
#include "omos_event_generation_params.h"

namespace {

// Gives the tests a non-null destination that can be compared by address. The static makes each
// call return the same address. There is no reactive object behind it, only an int, so the pointer
// may be stored and compared but never called through.
IKivReactive* someReactive() {
  static int place;
  return reinterpret_cast<IKivReactive*>(&place);
}

TEST(FrameworkEvent, PlainEventDefaultsAndTimeoutAnswers) {
  OMEvent e(42, someReactive());
  EXPECT_EQ(e.getId(), 42);
  EXPECT_TRUE(e.hasId(42));
  EXPECT_FALSE(e.hasId(-2));
  EXPECT_EQ(e.getDestination(), someReactive());
  EXPECT_TRUE(e.isDeleteWhenConsumed());
  EXPECT_FALSE(e.isInternalEvent());
  EXPECT_EQ(e.getExtraValue(), 0);
  EXPECT_FALSE(e.isSynchronous());

  // On a plain event these three calls change nothing that can be read back: it does not become
  // cancelled, delay and due time still read 0 rather than 100 and 200, and the destination stays.
  e.cancel();
  e.setDelay(100);
  e.setDueTime(200);
  EXPECT_FALSE(e.isCanceled());
  EXPECT_EQ(e.getDelay(), 0);
  EXPECT_EQ(e.getDueTime(), 0U);
  EXPECT_EQ(e.getDestination(), someReactive());
}

// Each field of the source differs from what the assignment target starts with (id 7 against 1,
// deletion mark false against true), so a field left out of the copy would show.
TEST(FrameworkEvent, CopyTakesAllFields) {
  OMEvent source(7, someReactive());
  source.setExtraValue(-5);
  source.setSynchronous(true);
  source.setInternalEvent(true);
  source.setDeleteWhenConsumed(false);
  const OMEvent copy(source);
  OMEvent assigned(1, nullptr);
  assigned = source;
  for (const OMEvent* e : {&copy, static_cast<const OMEvent*>(&assigned)}) {
    EXPECT_EQ(e->getId(), 7);
    EXPECT_EQ(e->getDestination(), someReactive());
    EXPECT_EQ(e->getExtraValue(), -5);
    EXPECT_TRUE(e->isSynchronous());
    EXPECT_TRUE(e->isInternalEvent());
    EXPECT_FALSE(e->isDeleteWhenConsumed());
  }
}

// Consuming deletes only events marked for it; the others can go round again.
TEST(FrameworkEvent, ConsumeDeletesOnlyWhenMarked) {
  // The setter hands back the event itself, which allows the chained call. With the mark off,
  // consume leaves ownership here, hence the explicit delete at the end.
  OMEvent* kept = (new OMEvent(3, nullptr))->setDeleteWhenConsumed(false);
  ASSERT_NE(kept, nullptr);
  kept->consume();
  kept->consume();
  EXPECT_EQ(kept->getId(), 3);
  delete kept;

  OMEvent* once = new OMEvent(4, nullptr);
  ASSERT_NE(once, nullptr);
  once->consume();  // deleted: AddressSanitizer would report a leak otherwise

  // This event lives on the stack and starts unmarked, so consuming it twice must leave it intact
  // and its identifier readable.
  OMEndThreadEvent endThread;
  endThread.consume();
  endThread.consume();
  EXPECT_EQ(endThread.getId(), -6);
}

TEST(FrameworkEvent, FrameworkEventsIdentifiersAndFlags) {
  struct Row {
    const char* name;
    OMEvent* event;
    std::int16_t id;
    bool deleteWhenConsumed;
  };
  OMStartBehaviorEvent start;
  OMEndThreadEvent endThread;
  OMNullEvent null;
  int handle = 0;
  OMCloseHandleEvent closeHandle(&handle);
  OMReactiveTerminationEvent termination;
  evGetBusy getBusy(25, nullptr);
  // The rows point at locals, three of which are marked for deletion. They must not be consumed
  // here, since that would delete stack objects.
  const Row rows[] = {
      {"start", &start, -5, false},
      {"end thread", &endThread, -6, false},
      {"null", &null, -1, true},
      {"close handle", &closeHandle, -7, true},
      {"termination", &termination, -9, false},
      {"get busy", &getBusy, 25801, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.event->getId(), row.id);
    EXPECT_TRUE(row.event->hasId(row.id));
    EXPECT_EQ(row.event->isDeleteWhenConsumed(), row.deleteWhenConsumed);
    EXPECT_FALSE(row.event->isInternalEvent());
    EXPECT_EQ(row.event->getDestination(), nullptr);
  }
  EXPECT_EQ(closeHandle.getHandle(), &handle);
  EXPECT_EQ(getBusy.getAmount(), 25);
  EXPECT_EQ(getBusy.getRequester(), nullptr);
}

// Overwritten (for instance cancelled) framework events still answer for
// their class identifier; the start event follows its field.
TEST(FrameworkEvent, OverwrittenIdentifierAndClassIdentifier) {
  OMEndThreadEvent endThread;
  OMNullEvent null;
  OMCloseHandleEvent closeHandle(nullptr);
  OMReactiveTerminationEvent termination;
  evGetBusy getBusy(1, nullptr);
  // Both arrays are walked with one index, so their order must match.
  OMEvent* classBound[] = {&endThread, &null, &closeHandle, &termination, &getBusy};
  const std::int16_t classIds[] = {-6, -1, -7, -9, 25801};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(classIds[i]);
    classBound[i]->setId(-3);
    EXPECT_EQ(classBound[i]->getId(), -3);
    EXPECT_TRUE(classBound[i]->hasId(classIds[i]));
    // The field now holds -3, yet the answer is no: these classes compare with their fixed
    // identifier and ignore the field.
    EXPECT_FALSE(classBound[i]->hasId(-3));
  }
  OMStartBehaviorEvent start;
  start.setId(-3);
  EXPECT_TRUE(start.hasId(-3));
  EXPECT_FALSE(start.hasId(-5));
}

TEST(FrameworkEvent, StartEventBecomesTheTerminationEvent) {
  OMStartBehaviorEvent start;
  start.setAsTerminationEvent();
  EXPECT_EQ(start.getId(), -9);
  EXPECT_TRUE(start.hasId(-9));
  EXPECT_FALSE(start.hasId(-5));
  EXPECT_TRUE(start.isInternalEvent());
  EXPECT_FALSE(start.isDeleteWhenConsumed());

  OMEvent plain(1, nullptr);
  // The conversion leaves the deletion mark as it was: false for the start event above, true for
  // this plain one.
  plain.setAsTerminationEvent();
  EXPECT_TRUE(plain.isDeleteWhenConsumed());
}

TEST(FrameworkEvent, HasIdAtLeastTimeout) {
  // The boundary lies between -3 and -2. The comparison has to be signed: read as unsigned 16-bit,
  // -3 would be 65533 and pass.
  for (std::int16_t id : {-2, -1, 0, 25801})
    EXPECT_TRUE(OMEvent(id, nullptr).hasIdAtLeastTimeout());
  for (std::int16_t id : {-3, -9, -32768}) EXPECT_FALSE(OMEvent(id, nullptr).hasIdAtLeastTimeout());
}

TEST(EventGenerationParams, ConstructorsAndAccessors) {
  int sender = 0;
  OMOSEventGenerationParams none;
  EXPECT_FALSE(none.getFlag());
  EXPECT_EQ(none.getSender(), nullptr);
  OMOSEventGenerationParams flagged(true);
  EXPECT_TRUE(flagged.getFlag());
  EXPECT_EQ(flagged.getSender(), nullptr);
  // A non-null pointer also converts to true, so the flag staying false shows that the sender
  // constructor was chosen, not the flag one.
  OMOSEventGenerationParams sent(static_cast<void*>(&sender));
  EXPECT_FALSE(sent.getFlag());
  EXPECT_EQ(sent.getSender(), &sender);
  // Setting through the interface must reach the same object, whose flag and sender were still
  // false and null above.
  IKivEventGenerationParams& params = none;
  params.setFlag(true);
  params.setSender(&sender);
  EXPECT_TRUE(params.getFlag());
  EXPECT_EQ(params.getSender(), &sender);
}

}  // namespace
