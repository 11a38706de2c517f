#include "catalogue/process_path_cache.h"

// Placeholder until the shared cache lands: reads every time.
namespace varnodel {
std::wstring ProcessPathCache::PathOf(const ProcessRecord& record, ProcessServices& services) {
    return services.GetProcessPath(record.processId);
}
void ProcessPathCache::KeepOnly(const std::vector<ProcessRecord>&) {}
size_t ProcessPathCache::Size() const {
    return 0;
}
}  // namespace varnodel
