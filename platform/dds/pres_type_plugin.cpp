// Default participant data, endpoint data and pools of the type plug-in
// interface.
#include "dds_heap.h"
#include "pres_type_plugin_data.h"

namespace {

// Converts the untyped handle of the plug-in record back to this layer's own structure. Nothing is
// checked: a null handle stays null, so callers test the result, and any other pointer must come
// from PRESTypePluginDefaultEndpointData_new.
PRESTypePluginDefaultEndpointData* endpointDataOf(PRESTypePluginEndpointData endpoint_data) {
  return static_cast<PRESTypePluginDefaultEndpointData*>(endpoint_data);
}

// Scoped hold of an endpoint's pool mutex.
class PoolLock {
 public:
  // Locks on construction and unlocks at the end of the scope, early returns included. One mutex
  // per endpoint covers its sample, key and writer buffer pools. The data must outlive the lock,
  // since only the mutex address is kept.
  explicit PoolLock(PRESTypePluginDefaultEndpointData* data) : mutex_(&data->poolMutex) {
    pthread_mutex_lock(mutex_);
  }
  ~PoolLock() { pthread_mutex_unlock(mutex_); }
  // A copy would unlock the same mutex a second time, so copying is ruled out.
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

// Takes the most recently stored item, or null when the pool is empty. With count 3 it returns
// items[2] and leaves count at 2. The caller holds the PoolLock.
void* poolTake(PRESTypePluginDefaultPool* pool) {
  if (pool->count == 0) return nullptr;
  --pool->count;
  void* item = pool->items[pool->count];
  pool->items[pool->count] = nullptr;
  return item;
}

// TRUE when the pool kept the item; FALSE when it is full.
KivBool poolPut(PRESTypePluginDefaultPool* pool, void* item) {
  // A full pool refuses the item and ownership stays with the caller, which then has to release
  // it. Call with the PoolLock held.
  if (pool->count >= PRES_TYPEPLUGIN_POOL_CACHE) return KIV_FALSE;
  pool->items[pool->count++] = item;
  return KIV_TRUE;
}

void destroyWith(PRESTypePluginDefaultEndpointDataDestroySampleFunction destroy, void* item) {
  if (item != nullptr && destroy != nullptr) destroy(item);
}

// Frees the pool and the buffers resting in it. Buffers still lent out are not tracked here, so
// they have to be returned before the pool goes.
void deleteWriterPool(PRESTypePluginDefaultWriterPool* pool) {
  if (pool == nullptr) return;
  for (DDS_UnsignedLong i = 0; i < pool->buffers.count; ++i) {
    RTIOsapiHeap_freeBufferAligned(pool->buffers.items[i]);
  }
  RTIOsapiHeap_freeStructure(pool);
}

// The host's own encapsulation identifier, for sizing pool buffers.
constexpr KivEncapsulationId kNativeEncapsulation = KIV_CDR_ENDIAN_NATIVE == KIV_CDR_ENDIAN_LITTLE
                                                        ? KIV_CDR_ENCAPSULATION_ID_CDR_LE
                                                        : KIV_CDR_ENCAPSULATION_ID_CDR_BE;

}  // namespace

// ---------------------------------------------------------------------------
// Participant data

PRESTypePluginParticipantData PRESTypePluginDefaultParticipantData_new(
    const PRESTypePluginParticipantInfo* info) {
  if (info == nullptr) return nullptr;
  PRESTypePluginDefaultParticipantData* data = nullptr;
  if (!RTIOsapiHeap_allocateStructure(&data)) return nullptr;
  // The information is copied by value, so the caller's record need not outlive this call.
  data->info = *info;
  return data;
}

void PRESTypePluginDefaultParticipantData_delete(PRESTypePluginParticipantData participant_data) {
  RTIOsapiHeap_freeStructure(static_cast<PRESTypePluginDefaultParticipantData*>(participant_data));
}

// ---------------------------------------------------------------------------
// Endpoint data

PRESTypePluginEndpointData PRESTypePluginDefaultEndpointData_new(
    PRESTypePluginParticipantData participant_data, const PRESTypePluginEndpointInfo* endpoint_info,
    PRESTypePluginDefaultEndpointDataCreateSampleFunction create_sample,
    PRESTypePluginDefaultEndpointDataDestroySampleFunction destroy_sample,
    PRESTypePluginDefaultEndpointDataCreateSampleFunction create_key,
    PRESTypePluginDefaultEndpointDataDestroySampleFunction destroy_key) {
  // The four functions are checked once here; later code calls them through the endpoint data
  // without testing them again.
  if (endpoint_info == nullptr || create_sample == nullptr || destroy_sample == nullptr ||
      create_key == nullptr || destroy_key == nullptr) {
    return nullptr;
  }
  PRESTypePluginDefaultEndpointData* data = nullptr;
  if (!RTIOsapiHeap_allocateStructure(&data)) return nullptr;
  // If the mutex cannot be created, only the structure is released, as there is no mutex to
  // destroy yet.
  if (pthread_mutex_init(&data->poolMutex, nullptr) != 0) {
    RTIOsapiHeap_freeStructure(data);
    return nullptr;
  }
  // Kept as a plain pointer, possibly null; deleting the endpoint data does not release it. The
  // pool counts, buffers and temporary sample are not assigned in this function, so the later code
  // relies on the allocation handing them over as zero.
  data->participantData = participant_data;
  data->info = *endpoint_info;
  data->createSample = create_sample;
  data->destroySample = destroy_sample;
  data->createKey = create_key;
  data->destroyKey = destroy_key;
  RTICdrStream_init(&data->md5Stream);
  return data;
}

// Runs without taking the pool mutex, so no other thread may still be using the endpoint. Pooled
// items go first because their destroy functions are read from the structure, which is freed last.
// Samples and keys still on loan are not found here.
void PRESTypePluginDefaultEndpointData_delete(PRESTypePluginEndpointData endpoint_data) {
  PRESTypePluginDefaultEndpointData* data = endpointDataOf(endpoint_data);
  if (data == nullptr) return;
  for (DDS_UnsignedLong i = 0; i < data->samplePool.count; ++i) {
    destroyWith(data->destroySample, data->samplePool.items[i]);
  }
  for (DDS_UnsignedLong i = 0; i < data->keyPool.count; ++i) {
    destroyWith(data->destroyKey, data->keyPool.items[i]);
  }
  destroyWith(data->destroySample, data->tempSample);
  RTIOsapiHeap_freeBufferAligned(data->md5Buffer);
  deleteWriterPool(data->writerPool);
  pthread_mutex_destroy(&data->poolMutex);
  RTIOsapiHeap_freeStructure(data);
}

KivBool PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(
    PRESTypePluginEndpointData endpoint_data, const PRESTypePluginEndpointInfo* endpoint_info,
    DDS_UnsignedLong max_key_size) {
  PRESTypePluginDefaultEndpointData* data = endpointDataOf(endpoint_data);
  // A second call returns FALSE and leaves the existing stream, buffer and temporary sample as
  // they are.
  if (data == nullptr || endpoint_info == nullptr || data->md5Buffer != nullptr) return KIV_FALSE;

  char* buffer = static_cast<char*>(RTIOsapiHeap_allocateBufferAligned(max_key_size, 8));
  if (buffer == nullptr) return KIV_FALSE;
  // Both allocations are held in locals until they have succeeded, so a failure leaves the
  // endpoint data unchanged and a later call can try again.
  void* tempSample = data->createSample();
  if (tempSample == nullptr) {
    RTIOsapiHeap_freeBufferAligned(buffer);
    return KIV_FALSE;
  }
  data->md5Buffer = buffer;
  data->tempSample = tempSample;
  data->maxSizeSerializedKey = max_key_size;
  RTICdrStream_init(&data->md5Stream);
  RTICdrStream_set(&data->md5Stream, buffer, max_key_size);
  // A fixed byte order makes equal keys serialise to the same bytes on little-endian and
  // big-endian hosts, which a key hash needs to match between them.
  RTICdrStream_setEndian(&data->md5Stream, KIV_CDR_ENDIAN_BIG);
  return KIV_TRUE;
}

KivBool PRESTypePluginDefaultEndpointData_createWriterPool(
    PRESTypePluginEndpointData endpoint_data, const PRESTypePluginEndpointInfo* endpoint_info,
    PRESTypePluginGetSerializedSampleMaxSizeForPoolFunction get_max_size, void* get_max_size_param,
    PRESTypePluginGetSerializedSampleSizeForPoolFunction get_size, void* get_size_param) {
  PRESTypePluginDefaultEndpointData* data = endpointDataOf(endpoint_data);
  if (data == nullptr || endpoint_info == nullptr || get_max_size == nullptr ||
      get_size == nullptr || data->writerPool != nullptr) {
    return KIV_FALSE;
  }
  PRESTypePluginDefaultWriterPool* pool = nullptr;
  if (!RTIOsapiHeap_allocateStructure(&pool)) return KIV_FALSE;
  pool->getMaxSizeFnc = get_max_size;
  pool->getMaxSizeParam = get_max_size_param;
  pool->getSizeFnc = get_size;
  pool->getSizeParam = get_size_param;
  // Measured once, with header and from alignment 0. PRESTypePluginDefaultEndpointData_getBuffer
  // measures single samples with the same arguments, so the two sizes can be compared directly.
  pool->bufferSize = get_max_size(get_max_size_param, KIV_TRUE, kNativeEncapsulation, 0);
  // Attached last: while the size callback runs, the endpoint still reports that it has no writer
  // pool.
  data->writerPool = pool;
  return KIV_TRUE;
}

RTICdrStream* PRESTypePluginDefaultEndpointData_getMD5Stream(
    PRESTypePluginEndpointData endpoint_data) {
  PRESTypePluginDefaultEndpointData* data = endpointDataOf(endpoint_data);
  // The stream is initialised with the endpoint but has no buffer until
  // PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo succeeds, hence null before that.
  // Every call returns the same stream object, so its state carries over between uses.
  return data != nullptr && data->md5Buffer != nullptr ? &data->md5Stream : nullptr;
}

void* PRESTypePluginDefaultEndpointData_getTempSample(PRESTypePluginEndpointData endpoint_data) {
  PRESTypePluginDefaultEndpointData* data = endpointDataOf(endpoint_data);
  // The sample stays owned by the endpoint data and must not be returned to the pool or destroyed
  // by the caller.
  return data != nullptr ? data->tempSample : nullptr;
}

DDS_UnsignedLong PRESTypePluginDefaultEndpointData_getMaxSizeSerializedKey(
    PRESTypePluginEndpointData endpoint_data) {
  PRESTypePluginDefaultEndpointData* data = endpointDataOf(endpoint_data);
  return data != nullptr ? data->maxSizeSerializedKey : 0;
}

DDS_UnsignedLong PRESTypePluginDefaultEndpointData_getMaxSizeSerializedSample(
    PRESTypePluginEndpointData endpoint_data) {
  PRESTypePluginDefaultEndpointData* data = endpointDataOf(endpoint_data);
  return data != nullptr ? data->maxSizeSerializedSample : 0;
}

void PRESTypePluginDefaultEndpointData_setMaxSizeSerializedSample(
    PRESTypePluginEndpointData endpoint_data, DDS_UnsignedLong size) {
  PRESTypePluginDefaultEndpointData* data = endpointDataOf(endpoint_data);
  // Only records the value for the matching getter; the buffer size of an existing writer pool
  // does not change with it.
  if (data != nullptr) data->maxSizeSerializedSample = size;
}

KivBool PRESTypePluginDefaultEndpointData_hasWriterPool(PRESTypePluginEndpointData endpoint_data) {
  PRESTypePluginDefaultEndpointData* data = endpointDataOf(endpoint_data);
  return data != nullptr && data->writerPool != nullptr ? KIV_TRUE : KIV_FALSE;
}

DDS_Long PRESTypePluginDefaultEndpointData_getEndpointKind(
    PRESTypePluginEndpointData endpoint_data) {
  PRESTypePluginDefaultEndpointData* data = endpointDataOf(endpoint_data);
  // 0 for null data matches neither the reader kind (1) nor the writer kind (2).
  return data != nullptr ? data->info.endpointKind : 0;
}

// ---------------------------------------------------------------------------
// Samples, keys and buffers

void* PRESTypePluginDefaultEndpointData_createSample(PRESTypePluginEndpointData endpoint_data) {
  PRESTypePluginDefaultEndpointData* data = endpointDataOf(endpoint_data);
  // Bypasses the sample pool, so no lock is taken.
  return data != nullptr ? data->createSample() : nullptr;
}

void PRESTypePluginDefaultEndpointData_deleteSample(PRESTypePluginEndpointData endpoint_data,
                                                    void* sample) {
  PRESTypePluginDefaultEndpointData* data = endpointDataOf(endpoint_data);
  if (data != nullptr) destroyWith(data->destroySample, sample);
}

void* PRESTypePluginDefaultEndpointData_getSample(PRESTypePluginEndpointData endpoint_data,
                                                  void** handle) {
  if (handle != nullptr) *handle = nullptr;
  PRESTypePluginDefaultEndpointData* data = endpointDataOf(endpoint_data);
  if (data == nullptr) return nullptr;
  {
    // The lock covers just the pool access; the block ends before the type's create function runs,
    // so that call does not hold up other threads. A pooled sample comes back with whatever
    // contents it had when returned, as nothing here resets it.
    PoolLock lock(data);
    void* sample = poolTake(&data->samplePool);
    if (sample != nullptr) return sample;
  }
  return data->createSample();
}

void PRESTypePluginDefaultEndpointData_returnSample(PRESTypePluginEndpointData endpoint_data,
                                                    void* sample, void* /*handle*/) {
  PRESTypePluginDefaultEndpointData* data = endpointDataOf(endpoint_data);
  if (data == nullptr || sample == nullptr) return;
  {
    PoolLock lock(data);
    // Once kept, the sample may be handed to another caller at once, so it must not be touched or
    // returned again.
    if (poolPut(&data->samplePool, sample)) return;
  }
  // Reached when the pool is full; the lock is already released when the type's destroy function
  // runs.
  data->destroySample(sample);
}

void* PRESTypePluginDefaultEndpointData_getKey(PRESTypePluginEndpointData endpoint_data,
                                               void** handle) {
  if (handle != nullptr) *handle = nullptr;
  PRESTypePluginDefaultEndpointData* data = endpointDataOf(endpoint_data);
  if (data == nullptr) return nullptr;
  {
    // Same scheme as for samples, with a separate pool, since key holders have their own create
    // and destroy functions.
    PoolLock lock(data);
    void* key = poolTake(&data->keyPool);
    if (key != nullptr) return key;
  }
  return data->createKey();
}

void PRESTypePluginDefaultEndpointData_returnKey(PRESTypePluginEndpointData endpoint_data,
                                                 void* key, void* /*handle*/) {
  PRESTypePluginDefaultEndpointData* data = endpointDataOf(endpoint_data);
  if (data == nullptr || key == nullptr) return;
  {
    PoolLock lock(data);
    if (poolPut(&data->keyPool, key)) return;
  }
  data->destroyKey(key);
}

KivBool PRESTypePluginDefaultEndpointData_getBuffer(PRESTypePluginEndpointData endpoint_data,
                                                    PRESTypePluginBuffer* buffer,
                                                    const void* sample) {
  PRESTypePluginDefaultEndpointData* data = endpointDataOf(endpoint_data);
  if (buffer == nullptr) return KIV_FALSE;
  // Cleared before the remaining checks, so after a failure the record holds null and 0, which
  // PRESTypePluginDefaultEndpointData_returnBuffer ignores.
  buffer->pointer = nullptr;
  buffer->length = 0;
  if (data == nullptr || data->writerPool == nullptr) return KIV_FALSE;
  PRESTypePluginDefaultWriterPool* pool = data->writerPool;

  DDS_UnsignedLong size = pool->bufferSize;
  if (sample != nullptr) {
    const DDS_UnsignedLong needed =
        pool->getSizeFnc(pool->getSizeParam, KIV_TRUE, kNativeEncapsulation, 0, sample);
    // The pool's size is the minimum. With a pool size of 64, a sample needing 40 gets 64 bytes
    // and one needing 100 gets 100; without a sample the pool's size is used.
    if (needed > size) size = needed;
  }
  // Pooled buffers all have exactly the pool's size, so a larger request goes straight to the
  // heap.
  if (size == pool->bufferSize) {
    PoolLock lock(data);
    buffer->pointer = static_cast<char*>(poolTake(&pool->buffers));
  }
  if (buffer->pointer == nullptr) {
    buffer->pointer = static_cast<char*>(RTIOsapiHeap_allocateBufferAligned(size, 8));
    if (buffer->pointer == nullptr) return KIV_FALSE;
  }
  // The length also tells the return function whether the buffer belongs in the pool, so the
  // borrower must leave it unchanged.
  buffer->length = size;
  return KIV_TRUE;
}

void PRESTypePluginDefaultEndpointData_returnBuffer(PRESTypePluginEndpointData endpoint_data,
                                                    PRESTypePluginBuffer* buffer) {
  PRESTypePluginDefaultEndpointData* data = endpointDataOf(endpoint_data);
  if (buffer == nullptr || buffer->pointer == nullptr) return;
  char* pointer = buffer->pointer;
  const DDS_UnsignedLong length = buffer->length;
  // The caller's record is cleared before the buffer is handed on, so a second return of the same
  // record does nothing.
  buffer->pointer = nullptr;
  buffer->length = 0;
  // Only buffers of the pool's size are kept; in the example above, the 100-byte one is freed.
  // This keeps every pooled buffer large enough for the next taker.
  if (data != nullptr && data->writerPool != nullptr && length == data->writerPool->bufferSize) {
    PoolLock lock(data);
    if (poolPut(&data->writerPool->buffers, pointer)) return;
  }
  RTIOsapiHeap_freeBufferAligned(pointer);
}
