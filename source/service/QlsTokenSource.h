#pragma once

#include "service/QlsServiceRecords.h"

//==============================================================================
/** Hands out the access token for authenticated calls and hears when the service refused one.
    The user control implements it; the service client holds a non-owning pointer. */
class QlsTokenSource
{
public:
    virtual ~QlsTokenSource() = default;

    /** The current token, renewed first when it is about to expire. Any thread. */
    virtual QlsAccessToken getAccessToken() = 0;

    /** The service answered 401 to a call that carried the token. Any thread. */
    virtual void notifyTokenAuthFail() = 0;
};
