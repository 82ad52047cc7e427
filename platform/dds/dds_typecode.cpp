// The platform's primitive type codes.
#include "dds_typecode.h"

const DDS_TypeCode KivTypeCode_double = {DDS_TK_DOUBLE, "double", -1, 0, nullptr, 0, nullptr};
