// SPDX-License-Identifier: MIT
// The bytes of a host's object record that belong to the host, which no
// poser may change, for the poser fuzz targets to compare around each call.
#ifndef ORTHOPOSE_FUZZ_HOST_BYTES_H
#define ORTHOPOSE_FUZZ_HOST_BYTES_H

#include <cstring>

#include <orthopose/posers/host_records.h>

namespace fuzz {

// Every byte of the record that belongs to the host, in layout order.
struct HostBytes {
    unsigned char head[sizeof TrackedObject::reserved_head];
    unsigned char after_poses[sizeof TrackedObject::reserved_after_poses];
    unsigned char after_scratch[sizeof TrackedObject::reserved_after_scratch];
};

inline HostBytes host_bytes(const TrackedObject &obj)
{
    HostBytes h;
    std::memcpy(h.head, obj.reserved_head, sizeof h.head);
    std::memcpy(h.after_poses, obj.reserved_after_poses, sizeof h.after_poses);
    std::memcpy(h.after_scratch, obj.reserved_after_scratch, sizeof h.after_scratch);
    return h;
}

} // namespace fuzz

#endif
