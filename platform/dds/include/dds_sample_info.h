// What a reader reports with every sample it hands out, and the sequence of
// such records that read and take fill beside the data sequence. Like the
// data sequences, the info sequence either owns its buffer or holds a loan
// from the reader.
#ifndef KIV_PLATFORM_DDS_DDS_SAMPLE_INFO_H
#define KIV_PLATFORM_DDS_DDS_SAMPLE_INFO_H

#include "dds_basic.h"
#include "dds_entity_types.h"

typedef DDS_UnsignedLong DDS_SampleStateKind;
typedef DDS_UnsignedLong DDS_ViewStateKind;
typedef DDS_UnsignedLong DDS_InstanceStateKind;

struct DDS_SampleInfo {
  DDS_SampleStateKind sample_state;
  DDS_ViewStateKind view_state;
  DDS_InstanceStateKind instance_state;
  DDS_Time_t source_timestamp;
  DDS_InstanceHandle_t instance_handle;
  DDS_InstanceHandle_t publication_handle;
  DDS_Long disposed_generation_count;
  DDS_Long no_writers_generation_count;
  DDS_Long sample_rank;
  DDS_Long generation_rank;
  DDS_Long absolute_generation_rank;
  DDS_Boolean valid_data;
};

class DDS_SampleInfoSeq {
 public:
  explicit DDS_SampleInfoSeq(DDS_Long maximum = 0);
  ~DDS_SampleInfoSeq();
  DDS_SampleInfoSeq(const DDS_SampleInfoSeq&) = delete;
  DDS_SampleInfoSeq& operator=(const DDS_SampleInfoSeq&) = delete;

  DDS_Long length() const { return length_; }
  DDS_Long maximum() const { return maximum_; }
  bool has_ownership() const { return owned_; }
  // Resizes an owned buffer (elements up to the new maximum are kept);
  // FALSE for a loaned sequence, a negative maximum or refused memory.
  bool maximum(DDS_Long new_maximum);
  // FALSE when the length is negative or above the maximum.
  bool length(DDS_Long new_length);
  // Takes a lent buffer: only an owned sequence of maximum 0 accepts one.
  bool loan_contiguous(DDS_SampleInfo* buffer, DDS_Long new_length, DDS_Long new_maximum);
  // Ends a loan: the sequence is owned and empty again. FALSE when owned.
  bool unloan();
  DDS_SampleInfo* get_contiguous_buffer() const { return buffer_; }

  DDS_SampleInfo& operator[](DDS_Long index) { return buffer_[index]; }
  const DDS_SampleInfo& operator[](DDS_Long index) const { return buffer_[index]; }

 private:
  DDS_SampleInfo* buffer_ = nullptr;
  DDS_Long maximum_ = 0;
  DDS_Long length_ = 0;
  bool owned_ = true;
};

#endif  // KIV_PLATFORM_DDS_DDS_SAMPLE_INFO_H
