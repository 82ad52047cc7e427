/*
 * Implements a resizable sequence of samples that either owns a contiguous heap buffer or borrows
 * the caller's memory, as one array or as an array of element pointers. The free functions hold
 * the logic, and the class members mostly forward to them. A marker in each record tells
 * initialised storage from raw storage, so many of the free functions can first turn a raw record
 * into an empty sequence. All allocation and release goes through set_maximum, which refuses a
 * borrowed buffer. A loan therefore needs a maximum of 0 first, and unloan must come before the
 * sequence can be resized again.
 */
#include "temperature_topic_struct_seq.h"

#include <cstddef>
#include <cstdint>

#include "dds_heap.h"
#include "dds_log.h"

namespace {

// Sequence messages go under their own category bit of the logger.
#define SEQ_LOG_ERROR(context, ...) \
  DDSLog_log(NDDS_CONFIG_LOG_VERBOSITY_ERROR, DDS_LOG_CATEGORY_SEQUENCE, context, __VA_ARGS__)
#define SEQ_LOG_STATUS(context, ...)                                                     \
  DDSLog_log(NDDS_CONFIG_LOG_VERBOSITY_STATUS_LOCAL, DDS_LOG_CATEGORY_SEQUENCE, context, \
             __VA_ARGS__)

// Message templates (macros, so that format checking sees literals).
#define MSG_BAD_PARAMETER "ERROR: Bad parameter: %s\n"
#define MSG_ASSERT "!assert %s\n"
#define MSG_MALLOC "!malloc %lu bytes\n"
// The available count comes first and the requested one second: asking for length 5 with a maximum
// of 3 logs "available space 3 < 5".
#define MSG_AVAILABLE_SPACE "available space %d < %d\n"
#define MSG_FAILED_TO_GET "ERROR: Failed to get %s\n"
#define MSG_FAILED_TO_SET "ERROR: Failed to set %s\n"
#define MSG_MEMORY_ALLOCATION "memory allocation: original %d, new %d\n"
#define MSG_NOT_OWNER "ERROR: Sequence does not own element buffer\n"

// Writes every field without reading or freeing anything, so it suits raw storage. A heap buffer
// already held by the record would be forgotten, not released.
void setInitialValues(TemperatureTopicStructSeq* self) {
  self->_owned = DDS_BOOLEAN_TRUE;
  self->_contiguous_buffer = nullptr;
  self->_discontiguous_buffer = nullptr;
  self->_maximum = 0;
  self->_length = 0;
  // This marker is what initIfNeeded tests; without it the next call would reset the record again
  // and lose its buffer.
  self->_sequence_init = TemperatureTopicStructSeq_INITIALIZED;
  self->_read_token1 = nullptr;
  self->_read_token2 = nullptr;
  self->_elementAllocParams = DDS_TYPE_ALLOCATION_PARAMS_DEFAULT;
  self->_elementDeallocParams = DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT;
}

// A record that was never initialised (e.g. zero-filled storage) becomes an
// empty owned sequence before it is used.
void initIfNeeded(TemperatureTopicStructSeq* self) {
  // The test compares against one exact marker value, so zero-filled storage is caught only
  // because the marker is expected to differ from what raw storage holds.
  if (self->_sequence_init != TemperatureTopicStructSeq_INITIALIZED) {
    setInitialValues(self);
  }
}

// A null argument is logged as a bad parameter of the operation context.
bool present(const void* argument, const char* name, const char* context) {
  if (argument != nullptr) return true;
  SEQ_LOG_ERROR(context, MSG_BAD_PARAMETER, name);
  return false;
}

// A non-null sequence, initialised; a null one is logged under context.
bool ready(TemperatureTopicStructSeq* self, const char* context) {
  if (!present(self, "self", context)) return false;
  initIfNeeded(self);
  return true;
}

// Element i: through the pointer array of a discontiguous loan, else in the
// contiguous buffer. Null when the buffer or the lent pointer is missing.
TemperatureTopicStruct* elementAt(const TemperatureTopicStructSeq* self, DDS_UnsignedLong i) {
  // No bounds check is made here; callers compare the index with the length or maximum beforehand.
  // The pointer array is tried first because an owned sequence never has one.
  if (self->_discontiguous_buffer != nullptr) {
    return self->_discontiguous_buffer[i];
  }
  if (self->_contiguous_buffer != nullptr) {
    return &self->_contiguous_buffer[i];
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Free functions

KivBool TemperatureTopicStructSeq_initialize(TemperatureTopicStructSeq* self) {
  if (!present(self, "self", "TemperatureTopicStructSeq_initialize")) return KIV_FALSE;
  // Resets unconditionally, unlike initIfNeeded, so call it on storage that holds no owned buffer.
  setInitialValues(self);
  return KIV_TRUE;
}

KivBool TemperatureTopicStructSeq_finalize(TemperatureTopicStructSeq* self) {
  // Releasing is the same as shrinking to 0. The record stays usable afterwards, and a loaned
  // sequence gives FALSE until it is unloaned.
  return TemperatureTopicStructSeq_set_maximum(self, 0);
}

DDS_Long TemperatureTopicStructSeq_get_maximum(TemperatureTopicStructSeq* self) {
  if (!ready(self, "TemperatureTopicStructSeq_get_maximum")) return 0;
  // The cast keeps the value because the functions here store only maxima that came from a
  // non-negative DDS_Long.
  return static_cast<DDS_Long>(self->_maximum);
}

// Replaces the owned buffer with one of exactly new_max elements, keeping as many current elements
// as fit. The new buffer is allocated before the old one is touched, so a refused allocation
// leaves the sequence as it was.
KivBool TemperatureTopicStructSeq_set_maximum(TemperatureTopicStructSeq* self, DDS_Long new_max) {
  static const char* const kContext = "TemperatureTopicStructSeq_set_maximum";
  if (!ready(self, kContext)) return KIV_FALSE;
  if (new_max < 0) {
    SEQ_LOG_ERROR(kContext, MSG_ASSERT, "max size must be positive");
    return KIV_FALSE;
  }
  // A lent buffer belongs to the lender, so it must be neither freed nor swapped for a heap buffer
  // here. Finalize and the destructor rely on this refusal too.
  if (!self->_owned) {
    SEQ_LOG_ERROR(kContext, MSG_ASSERT, "buffer must not be loaned");
    return KIV_FALSE;
  }
  const auto newMax = static_cast<DDS_UnsignedLong>(new_max);
  // With an unchanged maximum nothing is reallocated, so element pointers handed out earlier stay
  // valid.
  if (newMax == self->_maximum) {
    return KIV_TRUE;
  }

  TemperatureTopicStruct* newBuffer = nullptr;
  if (newMax > 0) {
    // The heap refuses sizes that do not fit its size type or pass its cap.
    const std::uint64_t bytes = std::uint64_t{newMax} * sizeof(TemperatureTopicStruct);
    // The byte count above serves only the log message; the allocator gets the element count and
    // works out the size itself.
    if (!RTIOsapiHeap_allocateArray(&newBuffer, newMax)) {
      SEQ_LOG_ERROR(kContext, MSG_MALLOC, static_cast<unsigned long>(bytes));
      return KIV_FALSE;
    }
    DDS_TypeAllocationParams params = self->_elementAllocParams;
    // Every slot is initialised, not just those below the length, because set_length can later
    // expose any of them without preparing it.
    for (DDS_UnsignedLong i = 0; i < newMax; ++i) {
      TemperatureTopicStruct_initialize_w_params(&newBuffer[i], &params);
    }
  }

  // Shrinking truncates: with length 5, a new maximum of 3 keeps elements 0 to 2 and sets the
  // length to 3. Growing to 10 keeps all 5 and leaves slots 5 to 9 freshly initialised. For 0
  // nothing is kept, so the null new buffer is not accessed.
  const DDS_UnsignedLong kept = self->_length < newMax ? self->_length : newMax;
  TemperatureTopicStruct* oldBuffer = self->_contiguous_buffer;
  const DDS_UnsignedLong oldMax = self->_maximum;
  for (DDS_UnsignedLong i = 0; i < kept; ++i) {
    TemperatureTopicStruct_copy(&newBuffer[i], &oldBuffer[i]);
  }
  // The record is switched to the new buffer before the old one is released, so it never refers to
  // freed memory.
  self->_contiguous_buffer = newBuffer;
  self->_maximum = newMax;
  self->_length = kept;

  if (oldBuffer != nullptr) {
    DDS_TypeDeallocationParams params = self->_elementDeallocParams;
    // Runs to the old maximum rather than the length, matching the allocation loop that
    // initialised every slot.
    for (DDS_UnsignedLong i = 0; i < oldMax; ++i) {
      TemperatureTopicStruct_finalize_w_params(&oldBuffer[i], &params);
    }
    RTIOsapiHeap_freeArray(oldBuffer);
  }
  return KIV_TRUE;
}

DDS_Long TemperatureTopicStructSeq_get_length(TemperatureTopicStructSeq* self) {
  if (!ready(self, "TemperatureTopicStructSeq_get_length")) return 0;
  return static_cast<DDS_Long>(self->_length);
}

// Changes only the count, within the current maximum, and works on loans as well. Elements are
// neither cleared nor initialised, so growing the length exposes whatever those slots last held.
KivBool TemperatureTopicStructSeq_set_length(TemperatureTopicStructSeq* self, DDS_Long new_length) {
  static const char* const kContext = "TemperatureTopicStructSeq_set_length";
  if (!ready(self, kContext)) return KIV_FALSE;
  if (new_length < 0 || static_cast<DDS_UnsignedLong>(new_length) > self->_maximum) {
    SEQ_LOG_ERROR(kContext, MSG_AVAILABLE_SPACE, static_cast<int>(self->_maximum),
                  static_cast<int>(new_length));
    return KIV_FALSE;
  }
  self->_length = static_cast<DDS_UnsignedLong>(new_length);
  return KIV_TRUE;
}

// Sets the length, first growing the buffer to max when the capacity is too small. With a maximum
// of 4, a call with length 6 and max 10 reallocates to 10 and sets the length to 6. With a maximum
// of 8, length 5 and max 6 only sets the length, since capacity is never reduced here.
KivBool TemperatureTopicStructSeq_ensure_length(TemperatureTopicStructSeq* self, DDS_Long length,
                                                DDS_Long max) {
  static const char* const kContext = "TemperatureTopicStructSeq_ensure_length";
  if (length > max) {
    SEQ_LOG_ERROR(kContext, MSG_AVAILABLE_SPACE, static_cast<int>(max), static_cast<int>(length));
    return KIV_FALSE;
  }
  // This call also initialises a raw record. A null sequence yields 0 here and is then rejected by
  // one of the calls below.
  const DDS_Long currentMax = TemperatureTopicStructSeq_get_maximum(self);
  if (currentMax >= length) {
    // A negative length also takes this branch, as the maximum is at least 0, and set_length
    // refuses it.
    if (!TemperatureTopicStructSeq_set_length(self, length)) {
      SEQ_LOG_ERROR(kContext, MSG_FAILED_TO_SET, "length");
      return KIV_FALSE;
    }
    return KIV_TRUE;
  }
  // Only an owned buffer can be reallocated, so a loan that is too small fails here, before the
  // allocation message is logged.
  if (!TemperatureTopicStructSeq_has_ownership(self)) {
    SEQ_LOG_ERROR(kContext, MSG_NOT_OWNER);
    return KIV_FALSE;
  }
  SEQ_LOG_STATUS(kContext, MSG_MEMORY_ALLOCATION, static_cast<int>(currentMax),
                 static_cast<int>(max));
  if (!TemperatureTopicStructSeq_set_maximum(self, max)) {
    SEQ_LOG_ERROR(kContext, MSG_AVAILABLE_SPACE, static_cast<int>(currentMax),
                  static_cast<int>(max));
    return KIV_FALSE;
  }
  if (!TemperatureTopicStructSeq_set_length(self, length)) {
    SEQ_LOG_ERROR(kContext, MSG_FAILED_TO_SET, "length");
    return KIV_FALSE;
  }
  return KIV_TRUE;
}

TemperatureTopicStruct TemperatureTopicStructSeq_get(TemperatureTopicStructSeq* self, DDS_Long i) {
  static const char* const kContext = "TemperatureTopicStructSeq_get";
  // Returned whenever there is no element to read.
  TemperatureTopicStruct result{};
  if (!ready(self, kContext)) return result;
  DDS_UnsignedLong index = static_cast<DDS_UnsignedLong>(i);
  // The sign test covers negative indexes, whose unsigned form above would be a huge number.
  if (i < 0 || index >= self->_length) {
    SEQ_LOG_ERROR(kContext, MSG_ASSERT, "index out of bounds");
    // After logging, a bad index is read as element 0 as long as there is capacity: with length 3,
    // index 7 returns element 0. With a maximum of 0 there is no slot to read, and the zeroed
    // result is returned.
    if (self->_maximum == 0) {
      return result;
    }
    index = 0;
  }
  const TemperatureTopicStruct* element = elementAt(self, index);
  if (element != nullptr) {
    // The fields are copied by name instead of through TemperatureTopicStruct_copy, so a field
    // added to the sample type must be added here as well.
    result.temperature = element->temperature;
    result.timestamp = element->timestamp;
  }
  return result;
}

// Gives direct access to the stored element, or null for a bad index or a missing lent pointer.
// For an owned buffer the pointer is valid only until set_maximum replaces that buffer, which
// ensure_length and copy can also cause.
TemperatureTopicStruct* TemperatureTopicStructSeq_get_reference(TemperatureTopicStructSeq* self,
                                                                DDS_Long i) {
  static const char* const kContext = "TemperatureTopicStructSeq_get_reference";
  if (!ready(self, kContext)) return nullptr;
  if (i < 0 || static_cast<DDS_UnsignedLong>(i) >= self->_length) {
    SEQ_LOG_ERROR(kContext, MSG_ASSERT, "index out of bounds");
    return nullptr;
  }
  return elementAt(self, static_cast<DDS_UnsignedLong>(i));
}

// Copies into the capacity already there and never allocates. A destination that is too small
// fails either way: a loan is reported here as not owned, an owned buffer by the length check of
// copy_no_allocI.
KivBool TemperatureTopicStructSeq_copy_no_alloc(TemperatureTopicStructSeq* self,
                                                const TemperatureTopicStructSeq* src) {
  static const char* const kContext = "TemperatureTopicStructSeq_copy_no_alloc";
  if (!present(self, "self", kContext) || !present(src, "src", kContext)) {
    return KIV_FALSE;
  }
  initIfNeeded(self);
  if (!self->_owned && src->_length > self->_maximum) {
    SEQ_LOG_ERROR(kContext, MSG_NOT_OWNER);
    return KIV_FALSE;
  }
  return TemperatureTopicStructSeq_copy_no_allocI(self, src);
}

// Sets the length of self first, which doubles as the capacity check, and then copies element by
// element. If an element copy fails, the new length and the elements copied so far remain in
// place.
KivBool TemperatureTopicStructSeq_copy_no_allocI(TemperatureTopicStructSeq* self,
                                                 const TemperatureTopicStructSeq* src) {
  // The source is const and cannot be initialised here, so a raw record counts as empty instead.
  const DDS_UnsignedLong count =
      src->_sequence_init == TemperatureTopicStructSeq_INITIALIZED ? src->_length : 0;
  if (!TemperatureTopicStructSeq_set_length(self, static_cast<DDS_Long>(count))) {
    SEQ_LOG_ERROR("TemperatureTopicStructSeq_copy_no_allocI", MSG_AVAILABLE_SPACE,
                  static_cast<int>(self->_maximum), static_cast<int>(count));
    return KIV_FALSE;
  }
  for (DDS_UnsignedLong i = 0; i < count; ++i) {
    // A lent pointer array may hold a null; the copy then fails.
    if (!TemperatureTopicStruct_copy(elementAt(self, i), elementAt(src, i))) {
      return KIV_FALSE;
    }
  }
  return KIV_TRUE;
}

// Returns self on success and null on failure, growing self when it has too little room. A loaned
// self with enough capacity is also accepted, and the copy then writes into the lender's elements.
TemperatureTopicStructSeq* TemperatureTopicStructSeq_copy(TemperatureTopicStructSeq* self,
                                                          TemperatureTopicStructSeq* src) {
  static const char* const kContext = "TemperatureTopicStructSeq_copy";
  if (!present(self, "self", kContext) || !present(src, "src", kContext)) {
    return nullptr;
  }
  initIfNeeded(self);
  // The trigger is the source's length but the new size is its maximum: copying a source of length
  // 3 and maximum 8 into a sequence of maximum 2 allocates 8 slots. A loaned self that is too
  // small fails in set_maximum.
  if (TemperatureTopicStructSeq_get_maximum(self) < TemperatureTopicStructSeq_get_length(src)) {
    if (!TemperatureTopicStructSeq_set_maximum(self, TemperatureTopicStructSeq_get_maximum(src))) {
      return nullptr;
    }
  }
  if (!TemperatureTopicStructSeq_copy_no_alloc(self, src)) {
    return nullptr;
  }
  return self;
}

// Wraps the array in a temporary loan so that the ordinary sequence copy, with its growth of self,
// does the work. The loan needs the temporary to start with a maximum of 0. A null array is
// accepted only with length 0, which empties self.
KivBool TemperatureTopicStructSeq_from_array(TemperatureTopicStructSeq* self,
                                             const TemperatureTopicStruct array[],
                                             DDS_Long length) {
  static const char* const kContext = "TemperatureTopicStructSeq_from_array";
  TemperatureTopicStructSeq temp;
  // The temporary only reads from the lent array.
  if (!TemperatureTopicStructSeq_loan_contiguous(&temp, const_cast<TemperatureTopicStruct*>(array),
                                                 length, length)) {
    SEQ_LOG_ERROR(kContext, MSG_FAILED_TO_SET, "loan contiguous array");
    return KIV_FALSE;
  }
  // On failure the temporary is destroyed while still loaned; its destructor then leaves the
  // caller's array alone, because set_maximum refuses a loaned buffer.
  if (TemperatureTopicStructSeq_copy(self, &temp) == nullptr) {
    SEQ_LOG_ERROR(kContext, MSG_FAILED_TO_SET, "copying array sequence");
    return KIV_FALSE;
  }
  // A failed unloan is only logged, since the elements have already been copied into self.
  if (!TemperatureTopicStructSeq_unloan(&temp)) {
    SEQ_LOG_ERROR(kContext, MSG_FAILED_TO_SET, "unloan contiguous array");
  }
  return KIV_TRUE;
}

// Lends the caller's array to a temporary and copies into it, so length is the room available, not
// the number of elements wanted. Array entries beyond the sequence's own length are left
// untouched.
KivBool TemperatureTopicStructSeq_to_array(TemperatureTopicStructSeq* self,
                                           TemperatureTopicStruct array[], DDS_Long length) {
  static const char* const kContext = "TemperatureTopicStructSeq_to_array";
  if (!present(self, "self", kContext)) return KIV_FALSE;
  TemperatureTopicStructSeq temp;
  if (!TemperatureTopicStructSeq_loan_contiguous(&temp, array, length, length)) {
    SEQ_LOG_ERROR(kContext, MSG_FAILED_TO_SET, "loan contiguous array");
    return KIV_FALSE;
  }
  // The capacity check runs before any element is written: a sequence of length 6 and an array of
  // 4 gives FALSE with the array unchanged.
  if (!TemperatureTopicStructSeq_copy_no_allocI(&temp, self)) {
    SEQ_LOG_ERROR(kContext, MSG_FAILED_TO_SET, "copying array sequence");
    return KIV_FALSE;
  }
  if (!TemperatureTopicStructSeq_unloan(&temp)) {
    SEQ_LOG_ERROR(kContext, MSG_FAILED_TO_SET, "unloan contiguous array");
  }
  return KIV_TRUE;
}

namespace {

// Shared checks of the two loan operations; TRUE when the loan may be taken.
KivBool loanAllowed(TemperatureTopicStructSeq* self, const void* buffer, DDS_Long new_length,
                    DDS_Long new_max, const char* context) {
  if (!ready(self, context)) return KIV_FALSE;
  // An owned sequence with a maximum of 0 holds no heap buffer, so overwriting its pointer cannot
  // lose one. Call set_maximum with 0, or unloan, before lending.
  if (self->_maximum != 0) {
    SEQ_LOG_ERROR(context, MSG_ASSERT, "max size must be 0");
    return KIV_FALSE;
  }
  if (new_length < 0 || new_max < 0) {
    SEQ_LOG_ERROR(context, MSG_ASSERT, "negative argument");
    return KIV_FALSE;
  }
  if (new_max < new_length) {
    SEQ_LOG_ERROR(context, MSG_AVAILABLE_SPACE, static_cast<int>(new_max),
                  static_cast<int>(new_length));
    return KIV_FALSE;
  }
  // A null buffer is allowed with a maximum of 0, which makes an empty loan that still has to be
  // returned with unloan.
  if (new_max > 0 && buffer == nullptr) {
    SEQ_LOG_ERROR(context, MSG_ASSERT, "NULL buffer can't have non-zero maximum");
    return KIV_FALSE;
  }
  return KIV_TRUE;
}

}  // namespace

KivBool TemperatureTopicStructSeq_loan_contiguous(TemperatureTopicStructSeq* self,
                                                  TemperatureTopicStruct* buffer,
                                                  DDS_Long new_length, DDS_Long new_max) {
  if (!loanAllowed(self, buffer, new_length, new_max,
                   "TemperatureTopicStructSeq_loan_contiguous")) {
    return KIV_FALSE;
  }
  // Only the pointer is stored. The lender must keep the memory alive until unloan, and the first
  // new_length elements must already be usable, because a loan initialises nothing.
  self->_contiguous_buffer = buffer;
  self->_length = static_cast<DDS_UnsignedLong>(new_length);
  self->_maximum = static_cast<DDS_UnsignedLong>(new_max);
  self->_owned = DDS_BOOLEAN_FALSE;
  return KIV_TRUE;
}

KivBool TemperatureTopicStructSeq_loan_discontiguous(TemperatureTopicStructSeq* self,
                                                     TemperatureTopicStruct** buffer,
                                                     DDS_Long new_length, DDS_Long new_max) {
  if (!loanAllowed(self, buffer, new_length, new_max,
                   "TemperatureTopicStructSeq_loan_discontiguous")) {
    return KIV_FALSE;
  }
  // Both the pointer array and the samples it refers to stay with the lender. Single entries may
  // be null; elementAt then returns null and get_reference passes that on.
  self->_discontiguous_buffer = buffer;
  self->_length = static_cast<DDS_UnsignedLong>(new_length);
  self->_maximum = static_cast<DDS_UnsignedLong>(new_max);
  self->_owned = DDS_BOOLEAN_FALSE;
  return KIV_TRUE;
}

KivBool TemperatureTopicStructSeq_unloan(TemperatureTopicStructSeq* self) {
  static const char* const kContext = "TemperatureTopicStructSeq_unloan";
  if (!ready(self, kContext)) return KIV_FALSE;
  // Clearing the pointers of an owned sequence would lose its heap buffer, so only a loan is
  // accepted.
  if (self->_owned) {
    SEQ_LOG_ERROR(kContext, MSG_ASSERT, "buffer must be loaned");
    return KIV_FALSE;
  }
  // The lent memory is forgotten, neither finalised nor freed. With the maximum at 0 and ownership
  // restored, the sequence can allocate or take another loan; read tokens and element parameters
  // are kept.
  self->_contiguous_buffer = nullptr;
  self->_discontiguous_buffer = nullptr;
  self->_maximum = 0;
  self->_length = 0;
  self->_owned = DDS_BOOLEAN_TRUE;
  return KIV_TRUE;
}

TemperatureTopicStruct* TemperatureTopicStructSeq_get_contiguous_bufferI(
    TemperatureTopicStructSeq* self) {
  if (!ready(self, "TemperatureTopicStructSeq_get_contiguous_bufferI")) return nullptr;
  // Null for an empty sequence and during a discontiguous loan, whose elements are reached through
  // the pointer array instead.
  return self->_contiguous_buffer;
}

TemperatureTopicStruct** TemperatureTopicStructSeq_get_discontiguous_bufferI(
    TemperatureTopicStructSeq* self) {
  if (!ready(self, "TemperatureTopicStructSeq_get_discontiguous_bufferI")) return nullptr;
  return self->_discontiguous_buffer;
}

void TemperatureTopicStructSeq_get_read_tokenI(TemperatureTopicStructSeq* self, void** token1,
                                               void** token2) {
  static const char* const kContext = "TemperatureTopicStructSeq_get_read_tokenI";
  if (!ready(self, kContext)) return;
  // Both outputs are required; if either is null, neither is written.
  if (token1 == nullptr || token2 == nullptr) {
    SEQ_LOG_ERROR(kContext, MSG_FAILED_TO_GET, "token (NULL)");
    return;
  }
  *token1 = self->_read_token1;
  *token2 = self->_read_token2;
}

void TemperatureTopicStructSeq_set_read_tokenI(TemperatureTopicStructSeq* self, void* token1,
                                               void* token2) {
  if (!ready(self, "TemperatureTopicStructSeq_set_read_tokenI")) return;
  // The tokens are stored as given and never dereferenced or freed here, so what they point to
  // stays the caller's responsibility.
  self->_read_token1 = token1;
  self->_read_token2 = token2;
}

KivBool TemperatureTopicStructSeq_has_ownership(TemperatureTopicStructSeq* self) {
  // A null sequence gives the same FALSE as a loaned one, distinguished only by the logged error.
  if (!ready(self, "TemperatureTopicStructSeq_has_ownership")) return KIV_FALSE;
  return self->_owned ? KIV_TRUE : KIV_FALSE;
}

KivBool TemperatureTopicStructSeq_set_element_pointers_allocation(TemperatureTopicStructSeq* self,
                                                                  KivBool allocate_pointers) {
  static const char* const kContext = "TemperatureTopicStructSeq_set_element_pointers_allocation";
  if (!present(self, "self", kContext)) return KIV_FALSE;
  // Existing elements were initialised under the current policy, so it may change only while there
  // are none.
  if (self->_maximum != 0) {
    SEQ_LOG_ERROR(kContext, MSG_ASSERT,
                  "Pointers allocation policy can be configured only when the maximum size of the "
                  "sequence is 0");
    return KIV_FALSE;
  }
  const DDS_Boolean flag = allocate_pointers ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
  // Allocation and deallocation flags are set together, so that elements are released under the
  // same pointer policy they were created with.
  self->_elementAllocParams.allocate_pointers = flag;
  self->_elementDeallocParams.delete_pointers = flag;
  return KIV_TRUE;
}

KivBool TemperatureTopicStructSeq_get_element_pointers_allocation(
    const TemperatureTopicStructSeq* self) {
  if (!present(self, "self", "TemperatureTopicStructSeq_get_element_pointers_allocation")) {
    return KIV_FALSE;
  }
  return self->_elementAllocParams.allocate_pointers ? KIV_TRUE : KIV_FALSE;
}

KivBool TemperatureTopicStructSeq_set_element_allocation_params(
    TemperatureTopicStructSeq* self, const DDS_TypeAllocationParams* params) {
  static const char* const kContext = "TemperatureTopicStructSeq_set_element_allocation_params";
  if (!present(self, "self", kContext) || !present(params, "params", kContext)) {
    return KIV_FALSE;
  }
  if (self->_maximum != 0) {
    SEQ_LOG_ERROR(kContext, MSG_ASSERT,
                  "Member allocation parameters can be configured only when the maximum size of "
                  "the sequence is 0");
    return KIV_FALSE;
  }
  // Only the allocation side changes here. Deallocation parameters have their own setter, and the
  // caller has to keep the two consistent.
  self->_elementAllocParams.allocate_pointers = params->allocate_pointers;
  self->_elementAllocParams.allocate_optional_members = params->allocate_optional_members;
  self->_elementAllocParams.allocate_memory = params->allocate_memory;
  return KIV_TRUE;
}

void TemperatureTopicStructSeq_get_element_allocation_params(const TemperatureTopicStructSeq* self,
                                                             DDS_TypeAllocationParams* params) {
  static const char* const kContext = "TemperatureTopicStructSeq_get_element_allocation_params";
  if (!present(self, "self", kContext) || !present(params, "params", kContext)) {
    return;
  }
  params->allocate_pointers = self->_elementAllocParams.allocate_pointers;
  params->allocate_optional_members = self->_elementAllocParams.allocate_optional_members;
  params->allocate_memory = self->_elementAllocParams.allocate_memory;
}

KivBool TemperatureTopicStructSeq_set_element_deallocation_params(
    TemperatureTopicStructSeq* self, const DDS_TypeDeallocationParams* params) {
  static const char* const kContext = "TemperatureTopicStructSeq_set_element_deallocation_params";
  if (!present(self, "self", kContext) || !present(params, "params", kContext)) {
    return KIV_FALSE;
  }
  // No check of the maximum is made, so this also applies to elements that already exist:
  // set_maximum reads these parameters when it next releases a buffer.
  self->_elementDeallocParams.delete_pointers = params->delete_pointers;
  self->_elementDeallocParams.delete_optional_members = params->delete_optional_members;
  return KIV_TRUE;
}

void TemperatureTopicStructSeq_get_element_deallocation_params(
    const TemperatureTopicStructSeq* self, DDS_TypeDeallocationParams* params) {
  static const char* const kContext = "TemperatureTopicStructSeq_get_element_deallocation_params";
  if (!present(self, "self", kContext) || !present(params, "params", kContext)) {
    return;
  }
  params->delete_pointers = self->_elementDeallocParams.delete_pointers;
  params->delete_optional_members = self->_elementDeallocParams.delete_optional_members;
}

// ---------------------------------------------------------------------------
// Class members

TemperatureTopicStructSeq::TemperatureTopicStructSeq(DDS_Long new_max) {
  // The fields must be set first, because set_maximum reads the marker, the ownership flag and the
  // maximum. If new_max is negative or the heap refuses, the error is logged and the object
  // remains a valid empty sequence.
  setInitialValues(this);
  TemperatureTopicStructSeq_set_maximum(this, new_max);
}

TemperatureTopicStructSeq::TemperatureTopicStructSeq(const TemperatureTopicStructSeq& other) {
  // The result owns its own contiguous buffer even when the source is a loan, and reserves the
  // source's maximum, not just its length. Element parameters start at their defaults and read
  // tokens at null instead of being copied.
  setInitialValues(this);
  TemperatureTopicStructSeq_set_maximum(this, static_cast<DDS_Long>(other._maximum));
  // If the allocation above failed, the maximum is still 0, so a non-empty source is refused here
  // and the new sequence stays empty.
  TemperatureTopicStructSeq_copy_no_alloc(this, &other);
}

TemperatureTopicStructSeq::~TemperatureTopicStructSeq() {
  // Finalises and frees an owned buffer. A sequence still on loan only logs an error, and the
  // lender's memory is left alone.
  TemperatureTopicStructSeq_set_maximum(this, 0);
}

// A failed copy is logged but not returned; use the copy member when the outcome matters. If
// growing the buffer fails, the target keeps its earlier contents.
TemperatureTopicStructSeq& TemperatureTopicStructSeq::operator=(
    const TemperatureTopicStructSeq& other) {
  // The source is only written when its record was never initialised, which
  // a constructed object never is.
  TemperatureTopicStructSeq_copy(this, const_cast<TemperatureTopicStructSeq*>(&other));
  return *this;
}

bool TemperatureTopicStructSeq::copy(const TemperatureTopicStructSeq& other) {
  // The free function returns its destination or null, so comparing with this turns the result
  // into success or failure.
  return TemperatureTopicStructSeq_copy(this, const_cast<TemperatureTopicStructSeq*>(&other)) ==
         this;
}

// The const getters read the fields directly and skip the marker check, because every constructor
// has already initialised the record.
DDS_Long TemperatureTopicStructSeq::get_maximum() const { return static_cast<DDS_Long>(_maximum); }

DDS_Long TemperatureTopicStructSeq::get_length() const { return static_cast<DDS_Long>(_length); }

bool TemperatureTopicStructSeq::has_ownership() const { return _owned != DDS_BOOLEAN_FALSE; }

TemperatureTopicStruct* TemperatureTopicStructSeq::get_contiguous_buffer() const {
  return _contiguous_buffer;
}

TemperatureTopicStruct** TemperatureTopicStructSeq::get_discontiguous_buffer() const {
  return _discontiguous_buffer;
}

bool TemperatureTopicStructSeq::get_element_pointers_allocation() const {
  return _elementAllocParams.allocate_pointers != DDS_BOOLEAN_FALSE;
}

bool TemperatureTopicStructSeq::set_maximum(DDS_Long new_max) {
  return TemperatureTopicStructSeq_set_maximum(this, new_max) != KIV_FALSE;
}

bool TemperatureTopicStructSeq::set_length(DDS_Long new_length) {
  return TemperatureTopicStructSeq_set_length(this, new_length) != KIV_FALSE;
}

bool TemperatureTopicStructSeq::ensure_length(DDS_Long length, DDS_Long max) {
  return TemperatureTopicStructSeq_ensure_length(this, length, max) != KIV_FALSE;
}

bool TemperatureTopicStructSeq::copy_no_alloc(const TemperatureTopicStructSeq& src) {
  return TemperatureTopicStructSeq_copy_no_alloc(this, &src) != KIV_FALSE;
}

bool TemperatureTopicStructSeq::from_array(const TemperatureTopicStruct array[], DDS_Long length) {
  return TemperatureTopicStructSeq_from_array(this, array, length) != KIV_FALSE;
}

bool TemperatureTopicStructSeq::to_array(TemperatureTopicStruct array[], DDS_Long length) {
  return TemperatureTopicStructSeq_to_array(this, array, length) != KIV_FALSE;
}

bool TemperatureTopicStructSeq::loan_contiguous(TemperatureTopicStruct* buffer, DDS_Long new_length,
                                                DDS_Long new_max) {
  return TemperatureTopicStructSeq_loan_contiguous(this, buffer, new_length, new_max) != KIV_FALSE;
}

bool TemperatureTopicStructSeq::loan_discontiguous(TemperatureTopicStruct** buffer,
                                                   DDS_Long new_length, DDS_Long new_max) {
  return TemperatureTopicStructSeq_loan_discontiguous(this, buffer, new_length, new_max) !=
         KIV_FALSE;
}

bool TemperatureTopicStructSeq::unloan() {
  return TemperatureTopicStructSeq_unloan(this) != KIV_FALSE;
}

bool TemperatureTopicStructSeq::set_element_pointers_allocation(bool allocate_pointers) {
  return TemperatureTopicStructSeq_set_element_pointers_allocation(
             this, allocate_pointers ? KIV_TRUE : KIV_FALSE) != KIV_FALSE;
}

bool TemperatureTopicStructSeq::set_element_allocation_params(
    const DDS_TypeAllocationParams& params) {
  return TemperatureTopicStructSeq_set_element_allocation_params(this, &params) != KIV_FALSE;
}

bool TemperatureTopicStructSeq::set_element_deallocation_params(
    const DDS_TypeDeallocationParams& params) {
  return TemperatureTopicStructSeq_set_element_deallocation_params(this, &params) != KIV_FALSE;
}

DDS_TypeAllocationParams TemperatureTopicStructSeq::get_element_allocation_params() {
  // The defaults give params a defined value before the free function overwrites its fields one by
  // one.
  DDS_TypeAllocationParams params = DDS_TYPE_ALLOCATION_PARAMS_DEFAULT;
  TemperatureTopicStructSeq_get_element_allocation_params(this, &params);
  return params;
}

DDS_TypeDeallocationParams TemperatureTopicStructSeq::get_element_deallocation_params() {
  DDS_TypeDeallocationParams params = DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT;
  TemperatureTopicStructSeq_get_element_deallocation_params(this, &params);
  return params;
}

void TemperatureTopicStructSeq::get_read_token(void** token1, void** token2) {
  TemperatureTopicStructSeq_get_read_tokenI(this, token1, token2);
}

void TemperatureTopicStructSeq::set_read_token(void* token1, void* token2) {
  TemperatureTopicStructSeq_set_read_tokenI(this, token1, token2);
}

namespace {

// What an out-of-range or missing element reads as through operator[]: a
// zeroed sample of the calling thread, never memory outside the buffer.
TemperatureTopicStruct& scratchElement() {
  thread_local TemperatureTopicStruct scratch{};
  // Clearing on every call stops a value written through an earlier bad index from showing up
  // later. References obtained this way on one thread all name the same object.
  scratch = TemperatureTopicStruct{};
  return scratch;
}

}  // namespace

// A bad index is logged by get_reference and yields the scratch sample, so a value assigned
// through it never reaches the sequence. Use set_at when a failed write must be noticed.
TemperatureTopicStruct& TemperatureTopicStructSeq::operator[](DDS_Long i) {
  TemperatureTopicStruct* element = TemperatureTopicStructSeq_get_reference(this, i);
  return element != nullptr ? *element : scratchElement();
}

const TemperatureTopicStruct& TemperatureTopicStructSeq::operator[](DDS_Long i) const {
  // A constructed sequence is initialised, so the lookup writes nothing.
  TemperatureTopicStruct* element =
      TemperatureTopicStructSeq_get_reference(const_cast<TemperatureTopicStructSeq*>(this), i);
  return element != nullptr ? *element : scratchElement();
}

// Overwrites an existing element and returns its address. The length is not extended, so writing
// at index 3 of a sequence of length 3 returns null; so do a missing lent pointer and a failed
// copy.
TemperatureTopicStruct* TemperatureTopicStructSeq::set_at(DDS_Long i,
                                                          const TemperatureTopicStruct& sample) {
  TemperatureTopicStruct* element = TemperatureTopicStructSeq_get_reference(this, i);
  if (element == nullptr || !TemperatureTopicStruct_copy(element, &sample)) {
    return nullptr;
  }
  return element;
}
