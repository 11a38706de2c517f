#include "catalogue/process_catalogue.h"

#include <gtest/gtest.h>

#include "tests/support/fake_process_services.h"

namespace varnodel {
namespace {
}  // namespace
}  // namespace varnodel
