// TemperatureTopicStructSeq: the variable-length array of TemperatureTopicStruct
// samples in which the typed data reader hands samples to its caller.
//
// A sequence either owns its element buffer (allocates, resizes and releases
// it) or holds a loan: a contiguous array of samples or a discontiguous array
// of sample pointers that belongs to the lender until
// TemperatureTopicStructSeq_unloan. The free functions do all the work; the
// class members forward to them.
#ifndef KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_SEQ_H
#define KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_SEQ_H

#include "dds_basic.h"
#include "temperature_topic_struct.h"

// Marker that a sequence record has been initialised.
inline constexpr DDS_Long TemperatureTopicStructSeq_INITIALIZED = 0x7344;

// The fields are public because the free functions work on the record through a plain pointer. The
// ownership flag, the two buffer pointers and the two counts describe one state together, so
// changing one by hand can leave the others wrong.
struct TemperatureTopicStructSeq {
  // Decides who releases the element memory. A wrong value would either free a lender's buffer or
  // leak the sequence's own.
  DDS_Boolean _owned;
  TemperatureTopicStruct* _contiguous_buffer;
  // One pointer per sample, so loaned samples may lie anywhere in memory; reaching an element
  // takes one more dereference than in the contiguous form.
  TemperatureTopicStruct** _discontiguous_buffer;
  // Capacity in elements, which _length must not exceed: with a maximum of 8 and a length of 3,
  // elements 0 to 2 are in use and five more fit. Both counts are unsigned while the functions
  // take DDS_Long, so a stored -1 would read as 4294967295.
  DDS_UnsignedLong _maximum;
  DDS_UnsignedLong _length;
  // Holds TemperatureTopicStructSeq_INITIALIZED once the record is set up, so that a function
  // given a bare pointer can tell it from raw memory.
  DDS_Long _sequence_init;
  // Untyped pointers kept for whoever set them; being void*, they tell the sequence nothing about
  // what they point to.
  void* _read_token1;
  void* _read_token2;
  DDS_TypeAllocationParams _elementAllocParams;
  DDS_TypeDeallocationParams _elementDeallocParams;

  // Explicit, so that a number passed where a sequence is expected does not silently become a
  // temporary sequence.
  explicit TemperatureTopicStructSeq(DDS_Long new_max = 0);
  // Needed because the record holds raw pointers: a memberwise copy would leave two sequences
  // claiming the same buffer.
  TemperatureTopicStructSeq(const TemperatureTopicStructSeq& other);
  ~TemperatureTopicStructSeq();
  // Returns the sequence itself, so the result cannot show a failed copy; copy() returns a bool
  // for that.
  TemperatureTopicStructSeq& operator=(const TemperatureTopicStructSeq& other);

  bool copy(const TemperatureTopicStructSeq& other);
  DDS_Long get_maximum() const;
  DDS_Long get_length() const;
  bool has_ownership() const;
  TemperatureTopicStruct* get_contiguous_buffer() const;
  TemperatureTopicStruct** get_discontiguous_buffer() const;
  bool get_element_pointers_allocation() const;

  // Resizing can move the elements, so references and buffer pointers obtained earlier must not be
  // used afterwards.
  bool set_maximum(DDS_Long new_max);
  bool set_length(DDS_Long new_length);
  // Length comes first, then capacity; both are DDS_Long, so swapped arguments compile without a
  // warning.
  bool ensure_length(DDS_Long length, DDS_Long max);
  // Works within the capacity already present: a source of 5 elements does not fit a maximum of 4.
  bool copy_no_alloc(const TemperatureTopicStructSeq& src);
  // The array parameter is a plain pointer, so length must not exceed the number of samples really
  // there.
  bool from_array(const TemperatureTopicStruct array[], DDS_Long length);
  bool to_array(TemperatureTopicStruct array[], DDS_Long length);
  bool loan_contiguous(TemperatureTopicStruct* buffer, DDS_Long new_length, DDS_Long new_max);
  // Both the pointer array and the samples it points to must stay alive until unloan.
  bool loan_discontiguous(TemperatureTopicStruct** buffer, DDS_Long new_length, DDS_Long new_max);
  bool unloan();
  bool set_element_pointers_allocation(bool allocate_pointers);
  bool set_element_allocation_params(const DDS_TypeAllocationParams& params);
  bool set_element_deallocation_params(const DDS_TypeDeallocationParams& params);
  // Returned by value, so editing the result leaves the sequence unchanged until it is passed to
  // the matching setter.
  DDS_TypeAllocationParams get_element_allocation_params();
  DDS_TypeDeallocationParams get_element_deallocation_params();

  void get_read_token(void** token1, void** token2);
  void set_read_token(void* token1, void* token2);

  // Element i; out of range logs "index out of bounds" and yields a zeroed
  // scratch sample of the calling thread instead of an invalid reference.
  TemperatureTopicStruct& operator[](DDS_Long i);
  const TemperatureTopicStruct& operator[](DDS_Long i) const;
  // Copies the sample into element i; null when i is out of range.
  TemperatureTopicStruct* set_at(DDS_Long i, const TemperatureTopicStruct& sample);
};

KivBool TemperatureTopicStructSeq_initialize(TemperatureTopicStructSeq* self);
KivBool TemperatureTopicStructSeq_finalize(TemperatureTopicStructSeq* self);
// Takes a non-const pointer although the const member get_maximum forwards here, so that member
// has to cast const away and this function must not modify the record.
DDS_Long TemperatureTopicStructSeq_get_maximum(TemperatureTopicStructSeq* self);
KivBool TemperatureTopicStructSeq_set_maximum(TemperatureTopicStructSeq* self, DDS_Long new_max);
DDS_Long TemperatureTopicStructSeq_get_length(TemperatureTopicStructSeq* self);
KivBool TemperatureTopicStructSeq_set_length(TemperatureTopicStructSeq* self, DDS_Long new_length);
KivBool TemperatureTopicStructSeq_ensure_length(TemperatureTopicStructSeq* self, DDS_Long length,
                                                DDS_Long max);
// Returns a copy of the element, so changes to it do not reach the sequence; get_reference gives
// access to the element itself.
TemperatureTopicStruct TemperatureTopicStructSeq_get(TemperatureTopicStructSeq* self, DDS_Long i);
TemperatureTopicStruct* TemperatureTopicStructSeq_get_reference(TemperatureTopicStructSeq* self,
                                                                DDS_Long i);
KivBool TemperatureTopicStructSeq_copy_no_alloc(TemperatureTopicStructSeq* self,
                                                const TemperatureTopicStructSeq* src);
KivBool TemperatureTopicStructSeq_copy_no_allocI(TemperatureTopicStructSeq* self,
                                                 const TemperatureTopicStructSeq* src);
// Reports through a pointer instead of a KivBool, and takes a non-const source although the member
// copy accepts a const one.
TemperatureTopicStructSeq* TemperatureTopicStructSeq_copy(TemperatureTopicStructSeq* self,
                                                          TemperatureTopicStructSeq* src);
KivBool TemperatureTopicStructSeq_from_array(TemperatureTopicStructSeq* self,
                                             const TemperatureTopicStruct array[], DDS_Long length);
KivBool TemperatureTopicStructSeq_to_array(TemperatureTopicStructSeq* self,
                                           TemperatureTopicStruct array[], DDS_Long length);
KivBool TemperatureTopicStructSeq_loan_contiguous(TemperatureTopicStructSeq* self,
                                                  TemperatureTopicStruct* buffer,
                                                  DDS_Long new_length, DDS_Long new_max);
KivBool TemperatureTopicStructSeq_loan_discontiguous(TemperatureTopicStructSeq* self,
                                                     TemperatureTopicStruct** buffer,
                                                     DDS_Long new_length, DDS_Long new_max);
KivBool TemperatureTopicStructSeq_unloan(TemperatureTopicStructSeq* self);
// The pointer gives access to the sequence's current buffer without handing over ownership, so the
// caller must not free it.
TemperatureTopicStruct* TemperatureTopicStructSeq_get_contiguous_bufferI(
    TemperatureTopicStructSeq* self);
TemperatureTopicStruct** TemperatureTopicStructSeq_get_discontiguous_bufferI(
    TemperatureTopicStructSeq* self);
void TemperatureTopicStructSeq_get_read_tokenI(TemperatureTopicStructSeq* self, void** token1,
                                               void** token2);
void TemperatureTopicStructSeq_set_read_tokenI(TemperatureTopicStructSeq* self, void* token1,
                                               void* token2);
KivBool TemperatureTopicStructSeq_has_ownership(TemperatureTopicStructSeq* self);
KivBool TemperatureTopicStructSeq_set_element_pointers_allocation(TemperatureTopicStructSeq* self,
                                                                  KivBool allocate_pointers);
KivBool TemperatureTopicStructSeq_get_element_pointers_allocation(
    const TemperatureTopicStructSeq* self);
KivBool TemperatureTopicStructSeq_set_element_allocation_params(
    TemperatureTopicStructSeq* self, const DDS_TypeAllocationParams* params);
// Writes the settings into the caller's record, which must therefore exist before the call; there
// is no return code.
void TemperatureTopicStructSeq_get_element_allocation_params(const TemperatureTopicStructSeq* self,
                                                             DDS_TypeAllocationParams* params);
KivBool TemperatureTopicStructSeq_set_element_deallocation_params(
    TemperatureTopicStructSeq* self, const DDS_TypeDeallocationParams* params);
void TemperatureTopicStructSeq_get_element_deallocation_params(
    const TemperatureTopicStructSeq* self, DDS_TypeDeallocationParams* params);

#endif  // KIV_TYPES_TEMPERATURE_TOPIC_STRUCT_SEQ_H
