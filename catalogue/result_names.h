#pragma once

#include <span>

namespace varnodel {

// The row of a result's table that names `value`: each table lists every value of its result
// once, with the stable key that scripts read and the words that users read.
template <typename Name, typename Value>
const Name* ResultNameOf(std::span<const Name> names, Value value) {
    for (const Name& name : names) {
        if (name.value == value) return &name;
    }
    return nullptr;
}

}  // namespace varnodel
