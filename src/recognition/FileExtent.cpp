// The table of structure walkers, by the default extension of the type they know.

#include "recognition/FileExtent.h"
#include "recognition/ExtentWalkers.h"

namespace qrt {

namespace {

const TxExtentWalkers& Walkers() {
    static const TxExtentWalkers table = [] {
        TxExtentWalkers t;
        AddJpegWalkers(t);
        AddPictureWalkers(t);
        AddPdfWalkers(t);
        AddZipWalkers(t);
        AddRiffWalkers(t);
        AddIsoMediaWalkers(t);
        AddAudioWalkers(t);
        AddMatroskaWalkers(t);
        return t;
    }();
    return table;
}

} // namespace

bool HasExtentWalker(std::string_view aExtension) {
    return Walkers().find(aExtension) != Walkers().end();
}

TxFileExtent MeasureExtent(std::string_view aExtension, IExtentSource& aSource) {
    auto it = Walkers().find(aExtension);
    if (it == Walkers().end()) return {};
    TxExtentReader reader(aSource);
    TxFileExtent extent = it->second(reader);
    // No walker may answer beyond what the candidate has.
    if (extent.Length > aSource.Limit()) extent.Length = aSource.Limit();
    return extent;
}

} // namespace qrt
