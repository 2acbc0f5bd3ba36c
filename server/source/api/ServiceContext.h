/*
 * Bundles references to the service's shared parts, so that a group of routes takes one object
 * instead of a long parameter list; it has no logic of its own.
 */
#pragma once

#include "../app/ServiceConfig.h"
#include "../library/LoopLibrary.h"
#include "../matching/LoopMatcher.h"
#include "../security/LoginThrottle.h"
#include "../store/ServiceStore.h"
#include "LoopPresenter.h"
#include "SessionManager.h"
#include "UrlSigner.h"

#include <functional>
#include <string>

namespace qsv
{

    /** What every group of routes works with; owned by QuilloraService. */
    struct ServiceContext
    {
        // References can't be rebound and own nothing, so these objects have to outlive the
        // context.
        const ServiceConfig& config;
        ServiceStore& store;
        const LoopLibrary& library;
        const LoopMatcher& matcher;
        SessionManager& sessions;
        const UrlSigner& signer;
        const LoopPresenter& presenter;
        LoginThrottle& logins;
        std::string publicBase;
        std::function<void (const std::string&)> log;
    };

} // namespace qsv
