// Layout of the type plug-in's default participant data and endpoint data:
// the pools and the mutex that guards them. Private to the DDS platform layer;
// plug-ins reach the endpoint data through the accessors of pres_type_plugin.h.
#ifndef KIV_PLATFORM_DDS_PRES_TYPE_PLUGIN_DATA_H
#define KIV_PLATFORM_DDS_PRES_TYPE_PLUGIN_DATA_H

#include <pthread.h>

#include "pres_type_plugin.h"

struct PRESTypePluginDefaultParticipantData {
  PRESTypePluginParticipantInfo info;
};

// Samples (or key holders, or buffers) kept for reuse by one endpoint.
inline constexpr DDS_UnsignedLong PRES_TYPEPLUGIN_POOL_CACHE = 8;
struct PRESTypePluginDefaultPool {
  void* items[PRES_TYPEPLUGIN_POOL_CACHE];
  DDS_UnsignedLong count;
};

// Serialisation buffers of a writer endpoint.
struct PRESTypePluginDefaultWriterPool {
  PRESTypePluginGetSerializedSampleMaxSizeForPoolFunction getMaxSizeFnc;
  void* getMaxSizeParam;
  PRESTypePluginGetSerializedSampleSizeForPoolFunction getSizeFnc;
  void* getSizeParam;
  DDS_UnsignedLong bufferSize;  // size of a pooled buffer: the maximum serialised size
  PRESTypePluginDefaultPool buffers;
};

struct PRESTypePluginDefaultEndpointData {
  PRESTypePluginParticipantData participantData;
  PRESTypePluginEndpointInfo info;
  PRESTypePluginDefaultEndpointDataCreateSampleFunction createSample;
  PRESTypePluginDefaultEndpointDataDestroySampleFunction destroySample;
  PRESTypePluginDefaultEndpointDataCreateSampleFunction createKey;
  PRESTypePluginDefaultEndpointDataDestroySampleFunction destroyKey;

  // Key-hash computation: a big-endian stream over a buffer sized from the
  // maximum serialised key size, and a sample to deserialise keys into.
  RTICdrStream md5Stream;
  char* md5Buffer;
  DDS_UnsignedLong maxSizeSerializedKey;
  void* tempSample;

  // Writers only: the maximum serialised sample size and the buffer pool.
  DDS_UnsignedLong maxSizeSerializedSample;
  PRESTypePluginDefaultWriterPool* writerPool;

  // Guards the sample, key and buffer pools, which any thread may use.
  pthread_mutex_t poolMutex;
  PRESTypePluginDefaultPool samplePool;
  PRESTypePluginDefaultPool keyPool;
};

#endif  // KIV_PLATFORM_DDS_PRES_TYPE_PLUGIN_DATA_H
