// Handles that the DDS platform passes to the callbacks of a type plug-in:
// the per-participant and per-endpoint data the plug-in created itself, and
// the endpoint's plug-in QoS (never consulted by this system's type).
#ifndef KIV_PLATFORM_DDS_DDS_TYPE_PLUGIN_TYPES_H
#define KIV_PLATFORM_DDS_DDS_TYPE_PLUGIN_TYPES_H

typedef void* PRESTypePluginParticipantData;
typedef void* PRESTypePluginEndpointData;

#endif  // KIV_PLATFORM_DDS_DDS_TYPE_PLUGIN_TYPES_H
