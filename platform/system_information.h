#pragma once

#include <cstdint>
#include <functional>

namespace varnodel {

// NtQuerySystemInformation's shape (class, buffer, its length in bytes, the length the answer
// needs or took), returning an NTSTATUS; a stand-in can take its place in tests.
using SystemInformationQuery = std::function<int32_t(uint32_t informationClass, void* buffer,
                                                     uint32_t length, uint32_t* returnLength)>;

// ntdll's NtQuerySystemInformation; empty where the system lacks it.
SystemInformationQuery NtSystemInformationQuery();

// The answers of the query that its callers tell apart.
inline constexpr int32_t kStatusNotImplemented = static_cast<int32_t>(0xC0000002);
inline constexpr int32_t kStatusInvalidInfoClass = static_cast<int32_t>(0xC0000003);
inline constexpr int32_t kStatusInfoLengthMismatch = static_cast<int32_t>(0xC0000004);

}  // namespace varnodel
