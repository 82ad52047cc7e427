/*
 * Supplies the DDS layer's default QoS objects, handle comparison and sequences. The handle and
 * sample-info sequences manage raw arrays in which length_ is the part in use and maximum_ the
 * capacity. The sample-info sequence can also borrow a caller's array: between loan_contiguous and
 * unloan owned_ is false, and neither resizing nor the destructor touches that memory. The octet
 * and string sequences work through value_ and turn std::bad_alloc into false, so they too report
 * failure by return value.
 */
#include "dds_entity_types.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "dds_sample_info.h"

const DDS_DomainParticipantQos DDS_PARTICIPANT_QOS_DEFAULT{};
const DDS_TopicQos DDS_TOPIC_QOS_DEFAULT{};
const DDS_PublisherQos DDS_PUBLISHER_QOS_DEFAULT{};
const DDS_SubscriberQos DDS_SUBSCRIBER_QOS_DEFAULT{};
const DDS_DataWriterQos DDS_DATAWRITER_QOS_DEFAULT{};
const DDS_DataReaderQos DDS_DATAREADER_QOS_DEFAULT{};

// A null pointer equals nothing, not even another null. Two invalid handles are equal whatever
// their value bytes hold; the bytes count only when both are valid.
DDS_Boolean DDS_InstanceHandle_equals(const DDS_InstanceHandle_t* a,
                                      const DDS_InstanceHandle_t* b) {
  if (a == nullptr || b == nullptr) {
    return DDS_BOOLEAN_FALSE;
  }
  if (!a->isValid || !b->isValid) {
    return (!a->isValid && !b->isValid) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
  }
  return std::memcmp(a->value, b->value, sizeof a->value) == 0 ? DDS_BOOLEAN_TRUE
                                                               : DDS_BOOLEAN_FALSE;
}

DDS_InstanceHandleSeq::~DDS_InstanceHandleSeq() { delete[] buffer_; }

bool DDS_InstanceHandleSeq::ensure_length(DDS_Long length) {
  if (length < 0) {
    return false;
  }
  // The array never shrinks: with a maximum of 5, going from length 5 to 2 and back to 4 reuses
  // it, and elements 2 and 3 still hold their earlier values. A failed allocation leaves the
  // sequence unchanged.
  if (length > maximum_) {
    auto* grown = new (std::nothrow) DDS_InstanceHandle_t[static_cast<std::size_t>(length)];
    if (grown == nullptr) {
      return false;
    }
    for (DDS_Long i = 0; i < length_; ++i) {
      grown[i] = buffer_[i];
    }
    delete[] buffer_;
    buffer_ = grown;
    maximum_ = length;
  }
  length_ = length;
  return true;
}

// A constructor cannot return the result, so after a failed allocation the caller sees it only in
// the capacity.
DDS_SampleInfoSeq::DDS_SampleInfoSeq(DDS_Long maximum) { this->maximum(maximum); }

DDS_SampleInfoSeq::~DDS_SampleInfoSeq() {
  if (owned_) {
    delete[] buffer_;
  }
}

bool DDS_SampleInfoSeq::maximum(DDS_Long new_maximum) {
  if (!owned_ || new_maximum < 0) {
    return false;
  }
  if (new_maximum == maximum_) {
    return true;
  }
  DDS_SampleInfo* grown = nullptr;
  if (new_maximum > 0) {
    grown = new (std::nothrow) DDS_SampleInfo[static_cast<std::size_t>(new_maximum)]();
    if (grown == nullptr) {
      return false;
    }
  }
  // Shrinking cuts the contents: length 4 with a new maximum of 3 keeps 3 elements. A new maximum
  // of 0 keeps none, so the null array is never indexed.
  const DDS_Long kept = length_ < new_maximum ? length_ : new_maximum;
  for (DDS_Long i = 0; i < kept; ++i) {
    grown[i] = buffer_[i];
  }
  delete[] buffer_;
  buffer_ = grown;
  maximum_ = new_maximum;
  length_ = kept;
  return true;
}

// Never allocates, unlike ensure_length: capacity must be set first through maximum() or a loan.
bool DDS_SampleInfoSeq::length(DDS_Long new_length) {
  if (new_length < 0 || new_length > maximum_) {
    return false;
  }
  length_ = new_length;
  return true;
}

bool DDS_SampleInfoSeq::loan_contiguous(DDS_SampleInfo* buffer, DDS_Long new_length,
                                        DDS_Long new_maximum) {
  // The capacity must be 0 because buffer_ is overwritten without being freed.
  if (!owned_ || maximum_ != 0 || new_length < 0 || new_maximum < new_length ||
      (buffer == nullptr && new_maximum > 0)) {
    return false;
  }
  buffer_ = buffer;
  length_ = new_length;
  maximum_ = new_maximum;
  owned_ = false;
  return true;
}

bool DDS_SampleInfoSeq::unloan() {
  if (owned_) {
    return false;
  }
  // The borrowed array is dropped, not deleted; it still belongs to the lender.
  buffer_ = nullptr;
  length_ = 0;
  maximum_ = 0;
  owned_ = true;
  return true;
}

bool DDS_OctetSeq::ensure_length(DDS_Long length) {
  if (length < 0) {
    return false;
  }
  try {
    value_.resize(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool DDS_OctetSeq::from_array(const DDS_Octet* data, DDS_Long length) {
  // Null data is accepted only with length 0, which empties the sequence.
  if (length < 0 || (length > 0 && data == nullptr)) {
    return false;
  }
  try {
    value_.assign(data, data + length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool DDS_StringSeq::ensure_length(DDS_Long length) {
  if (length < 0) {
    return false;
  }
  try {
    value_.resize(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool DDS_StringSeq::set(DDS_Long index, const char* text) {
  // The index must lie below the current length, so ensure_length has to come first.
  if (text == nullptr || index < 0 || index >= length()) {
    return false;
  }
  try {
    value_[static_cast<std::size_t>(index)] = text;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
