// The filters reply: group decoding, the whole-reply rules and the natural sort of the values.

#include "FuzzSupport.h"
#include "service/QlsFilterCriteria.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    qls::fuzz::installSilentLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto reply = qls::fuzz::parseInput (data, size);

    if (reply.is_discarded())
        return 0;

    const auto criteria = QlsFilterCriteria::fromReply (reply);
    auto choices = QlsFilterChoices::defaultsFor (criteria);

    for (size_t i = 0; i < choices.groups.size(); ++i)
        choices.groups[i].values = criteria.groups[i].values;

    choices.selectedFields();

    // The sort must give a total order whatever the texts are.
    for (const auto& group : criteria.groups)
    {
        auto values = group.values;
        naturalSort (values);

        if (values != group.values)
            __builtin_trap();
    }

    return 0;
}
