// The library calls of QuilloraApi that the session needs at start-up: the filter criteria.

#include "QuilloraApi.h"

#include "service/QlsFilterCriteria.h"

QlsFilterCriteria QuilloraApi::getFilterCriteria (const QlsAccessToken& token)
{
    // Sent whatever the token's age: the reply does not depend on the user.
    QlsHttpRequest request (apiUrl ("filters"), {}, { token.tokenHeader }, "", HttpMethod::GET);

    if (request.perform (299) != 200)
        return {};

    return QlsFilterCriteria::fromReply (request.readJsonResponse());
}
