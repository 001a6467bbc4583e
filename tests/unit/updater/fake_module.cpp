// Libraries in the updater module's place that the loader must refuse: one from a build whose
// table has another interface version, and one without the entry at all.

#include "platform/updater/module_abi.hpp"

#ifdef TAVRIN_FAKE_MODULE_ABI
extern "C" __attribute__((visibility("default"))) const TavrinUpdaterApi* tavrin_updater_api() {
    // The functions stay null: a loader that let this table through would crash calling them.
    static const TavrinUpdaterApi api{.abi = TAVRIN_FAKE_MODULE_ABI};
    return &api;
}
#else
extern "C" __attribute__((visibility("default"))) int tavrin_updater_other();
extern "C" int tavrin_updater_other() {
    return 0;
}
#endif
