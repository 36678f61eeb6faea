/*
 * Fills a BiosFunctions record by looking up each export of an already loaded bios.dll by its
 * exported name. Each field holds whatever ce::Library::Function gives for that name.
 */
#include "hwid/bios_library.h"

namespace hwid {

BiosFunctions LookUpBiosFunctions(const ce::Library& bios) {
    BiosFunctions functions;
    // An unloaded library yields the default record with every pointer null. Callers therefore
    // test each field before calling it, as ReadHardwareInfo does.
    if (!bios.IsLoaded()) return functions;
    functions.biosInit = bios.Function<BiosInitFn>("bios_init");
    functions.getInfo = bios.Function<GetInfoFn>("GetInfo");
    functions.getVersionString = bios.Function<GetVersionStringFn>("GetVersionString");
    functions.getHWInfo = bios.Function<GetHWInfoFn>("GetHWInfo");
    functions.getCustomerData = bios.Function<GetCustomerDataFn>("GetCustomerData");
    functions.getDisplayBaseAddress = bios.Function<GetDisplayBaseAddressFn>("GetDisplayBaseAddress");
    functions.getInfoDat = bios.Function<GetInfoDatFn>("GetInfoDat");
    functions.getCan1Enable = bios.Function<GetCanEnableFn>("GetCan1Enable");
    functions.getCan2Enable = bios.Function<GetCanEnableFn>("GetCan2Enable");
    functions.hornSet = bios.Function<HornSetFn>("Horn_set");
    functions.hornOff = bios.Function<HornOffFn>("Horn_off");
    return functions;
}

}  // namespace hwid
