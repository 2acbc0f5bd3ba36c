// The LV2 bundle's entry point: JUCE's descriptor, which the bundle compiles under another name
// (cmake/Lv2Bundle.cmake), with an instantiate that first reads the host's options the way the
// host wrote them.
//
// Audacity 3.2 passes the block lengths (bufsz:maxBlockLength, minBlockLength,
// nominalBlockLength) typed atom:Int but 8 bytes long: it hands over its size_t fields. JUCE's
// wrapper takes a numeric option only when its size matches its type, so it finds no maximum block
// length and refuses the instance, and Audacity lists the plug-in as incompatible. An Int option
// 8 bytes long is passed on as the Long it holds; every other option goes on as the host sent it.

#include "lv2/atom/atom.h"
#include "lv2/core/lv2.h"
#include "lv2/options/options.h"
#include "lv2/urid/urid.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
    const LV2_Feature* findFeature (const LV2_Feature* const* features, const char* uri)
    {
        for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
            if (std::strcmp ((*f)->URI, uri) == 0)
                return *f;

        return nullptr;
    }

    bool hasEightByteInt (const LV2_Options_Option* options, LV2_URID intType)
    {
        for (auto* o = options; o->key != 0 || o->value != nullptr; ++o)
            if (o->type == intType && o->size == sizeof (std::int64_t))
                return true;

        return false;
    }

    const LV2_Descriptor* juceDescriptor()
    {
        return qlsJuceLv2Descriptor (0);
    }

    LV2_Handle instantiate (const LV2_Descriptor* descriptor, double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
    {
        const auto* map = findFeature (features, LV2_URID__map);
        const auto* options = findFeature (features, LV2_OPTIONS__options);

        if (map == nullptr || map->data == nullptr || options == nullptr || options->data == nullptr)
            return juceDescriptor()->instantiate (descriptor, sampleRate, bundlePath, features);

        const auto& uridMap = *static_cast<const LV2_URID_Map*> (map->data);
        const auto intType = uridMap.map (uridMap.handle, LV2_ATOM__Int);
        const auto* hostOptions = static_cast<const LV2_Options_Option*> (options->data);

        if (! hasEightByteInt (hostOptions, intType))
            return juceDescriptor()->instantiate (descriptor, sampleRate, bundlePath, features);

        // The copies live for this call only: JUCE's instantiate reads the options and keeps none.
        const auto longType = uridMap.map (uridMap.handle, LV2_ATOM__Long);
        std::vector<LV2_Options_Option> readOptions;

        for (auto* o = hostOptions; o->key != 0 || o->value != nullptr; ++o)
        {
            readOptions.push_back (*o);

            if (o->type == intType && o->size == sizeof (std::int64_t))
                readOptions.back().type = longType;
        }

        readOptions.push_back ({});

        const LV2_Feature readFeature { LV2_OPTIONS__options, readOptions.data() };
        std::vector<const LV2_Feature*> readFeatures;

        for (auto* const* f = features; *f != nullptr; ++f)
            readFeatures.push_back (*f == options ? &readFeature : *f);

        readFeatures.push_back (nullptr);
        return juceDescriptor()->instantiate (descriptor, sampleRate, bundlePath, readFeatures.data());
    }
} // namespace

#undef lv2_descriptor

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    const auto* juce = qlsJuceLv2Descriptor (index);

    if (juce == nullptr)
        return nullptr;

    // JUCE's descriptor is one static object and so is this copy of it.
    static const LV2_Descriptor descriptor = [juce]
    {
        auto copy = *juce;
        copy.instantiate = instantiate;
        return copy;
    }();

    return &descriptor;
}
