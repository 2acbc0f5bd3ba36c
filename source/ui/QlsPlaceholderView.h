#pragma once

#include "ui/QlsView.h"

//==============================================================================
/** Stands in for a panel that is still to be built: it takes its place in the chrome (header,
    menu, user button) so that every panel mode switches. Message thread. */
class QlsPlaceholderView : public qls::View
{
public:
    QlsPlaceholderView (QlsContext&, QlsColourScheme&, qls::PanelMode mode);

    int getHeaderStyle() const override;
    bool showsMenu() const override;
    bool showsUserButton() const override;

    void paint (juce::Graphics&) override;

    static juce::String titleFor (qls::PanelMode mode);

private:
    qls::PanelMode mode;
};
