#pragma once

#include "account/QlsCredentialCache.h"
#include "account/QlsCurrentUser.h"
#include "account/QlsUserControl.h"
#include "audio/QlsCaptureEngine.h"
#include "audio/QlsPlayback.h"
#include "audio/QlsRecorder.h"
#include "core/QlsSettings.h"
#include "core/QlsUiAccess.h"
#include "matching/QlsDragHistory.h"
#include "matching/QlsFavourites.h"
#include "matching/QlsMatcher.h"
#include "matching/QlsSpeculativeDragOut.h"
#include "service/QlsAsync.h"
#include "service/QlsFilterHolder.h"
#include "service/QuilloraApi.h"

//==============================================================================
/** One plug-in instance as the editor and the operations that span subsystems (a purchase, a
    drag-out preparation) see it: its subsystems, which it owns and which live as long as it.

    The plug-in layer's context implements it; everything below the plug-in layer receives a
    QlsInstance& and owns nothing of it, so that it never needs the processor or the context that
    wires the subsystems together. Message thread unless a subsystem's own call says otherwise.
*/
class QlsInstance
{
public:
    virtual ~QlsInstance() = default;

    virtual QlsUiAccess& uiAccess() noexcept = 0;
    virtual QlsAsync& async() noexcept = 0;
    virtual QlsSettings& settings() noexcept = 0;
    virtual QuilloraApi& api() noexcept = 0;
    virtual QlsCurrentUser& userData() noexcept = 0;
    virtual QlsCredentialCache& credentialCache() noexcept = 0;
    virtual QlsFilterHolder& filterHolder() noexcept = 0;
    virtual QlsFavourites& favourites() noexcept = 0;
    virtual QlsDragHistory& dragHistory() noexcept = 0;
    virtual QlsMatcher& matcher() noexcept = 0;
    virtual QlsRecorder& recorder() noexcept = 0;
    virtual QlsPlayback& playback() noexcept = 0;
    virtual QlsSpeculativeDragOut& dragOutFiles() noexcept = 0;
    virtual QlsUserControl& userControl() noexcept = 0;

    /** The capture branch of the block callback, with its display values. */
    virtual QlsCaptureEngine& capture() noexcept = 0;

    /** The sample rate the host prepared the instance at (0 before it has). */
    virtual double hostSampleRate() const noexcept = 0;

protected:
    // Lets results posted from pool threads find out on the message thread whether the instance
    // still exists. The implementation clears it as its destructor ends, before its members go.
    JUCE_DECLARE_WEAK_REFERENCEABLE (QlsInstance)
};
