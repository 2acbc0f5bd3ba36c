#pragma once

#include "service/QlsMatchData.h"
#include "ui/QlsView.h"
#include "ui/look/QlsColourScheme.h"
#include "ui/results/ResultsLBM.h"
#include "ui/widgets/QlsImageAndTextButton.h"
#include "ui/widgets/QlsImageButton.h"
#include "ui/widgets/QlsShowingTimer.h"
#include "ui/widgets/QlsToggleAndTextButton.h"

#include <memory>

class QlsPagedList;

//==============================================================================
/** A panel that lists loops: a list box of result rows between two shadows. Message thread. */
class ResultsView : public qls::View
{
    // Declared before the list box so that it outlives the rows the list box holds.
    std::unique_ptr<ResultsLBM> model;

public:
    ResultsView (QlsInstance& context, QlsColourScheme& scheme);
    ~ResultsView() override;

    int getHeaderStyle() const override { return 1; }
    bool showsMenu() const override { return true; }
    bool showsUserButton() const override { return true; }

    juce::ListBox& getListBox() noexcept { return listBox; }

    /** The list's model, or null while the list has none. */
    ResultsLBM* getModel() const noexcept { return model.get(); }

    /** Gives the list a new model over data (null: no model). */
    void setData (std::shared_ptr<QlsMatchData> data);

    void resized() override;
    void paintOverChildren (juce::Graphics&) override;

protected:
    /** Lays out the shadows and the list below a band of `top` pixels. */
    void layOutList (int top);

    juce::ListBox listBox;

private:
    juce::Rectangle<int> topShadow, bottomShadow;
    juce::ColourGradient topGradient, bottomGradient;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ResultsView)
    JUCE_DECLARE_NON_COPYABLE (ResultsView)
};

//==============================================================================
/** One of the three match mode tabs: underlined while its mode is chosen. Message thread. */
class QlsMatchModeButton : public juce::Button
{
public:
    QlsMatchModeButton (const juce::String& text, QlsColourScheme& scheme);

    void resized() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    QlsColourScheme& scheme;
    juce::String text;
    juce::Rectangle<float> textArea, underline;
};

//==============================================================================
/** The current match results, with the mode tabs above them; a new mode sends the capture again.
    Message thread. */
class MatchesResultsView : public ResultsView, private juce::Button::Listener
{
public:
    MatchesResultsView (QlsInstance& context, QlsColourScheme& scheme);
    ~MatchesResultsView() override;

    int getTopBandHeight() const override { return 96; }

    /** Sends the capture again in `mode` unless it is the chosen one. */
    void setMatchMode (int mode);

    void resized() override;
    void paint (juce::Graphics&) override;

private:
    void buttonClicked (juce::Button*) override;

    QlsMatchModeButton harmony { "HARMONY", scheme }, rhythm { "RHYTHM", scheme }, drums { "DRUMS", scheme };
    juce::Rectangle<int> line;
    // What an empty result set shows instead of a blank list.
    std::unique_ptr<juce::Drawable> noMatchesSource, noMatchesPicture;
    juce::Colour noMatchesColour;
    juce::Rectangle<int> pictureArea, headingArea, bodyArea;

public:
    static constexpr const char* noMatchesHeading = "No matches found";
    static constexpr const char* noMatchesBody = "Try another part of your track, or another match mode above";
};

//==============================================================================
/** The spinning arc shown while a page loads. Message thread. */
class QlsLoadingSpinner : public juce::Component, private QlsShowingTimer
{
public:
    explicit QlsLoadingSpinner (QlsColourScheme& scheme);

    void visibilityChanged() override;
    void resized() override;
    void paint (juce::Graphics&) override;

    /** One frame of the animation (the timer's work). */
    void step();
    float getStartAngle() const noexcept { return startAngle; }
    float getEndAngle() const noexcept { return endAngle; }

private:
    void timerCallback() override { step(); }

    QlsColourScheme& scheme;
    juce::Rectangle<float> textArea, circle;
    static constexpr int framesPerSecond = 24;
    float startAngle = 0.0f, endAngle = 1.0f;
};

//==============================================================================
/** A list the service keeps a page at a time (favourites, drag-out history): page buttons, a page
    indicator, refresh, the filter toggle, a spinner while loading and a picture for an empty page.
    Message thread. */
class PaginatedFilterableResultsView : public ResultsView, private juce::Button::Listener, private QlsShowingTimer
{
public:
    PaginatedFilterableResultsView (QlsInstance& context, QlsColourScheme& scheme);
    ~PaginatedFilterableResultsView() override;

    void resized() override;
    void paint (juce::Graphics&) override;

    /** The poll timer's work. */
    void poll();

    int getPage() const noexcept { return page; }
    int getTotal() const noexcept { return total; }
    bool isAllFilteredOut() const noexcept { return allFilteredOut; }
    bool hasLoaded() const noexcept { return loaded; }

    /** "2/3" while a page with items shows. */
    juce::String pageIndicatorText() const;

protected:
    virtual void paintEmptyState (juce::Graphics&, bool allFilteredOut) = 0;
    virtual bool isLoading() const = 0;
    virtual bool isLoaded() const = 0;
    virtual int getPageSize() const = 0;
    virtual bool isFiltered() const = 0;
    virtual void loadPage (int page) = 0;
    virtual std::shared_ptr<QlsMatchData> getPageData() const = 0;
    virtual bool setFiltered (bool filtered) = 0;

    /** Draws an empty page's picture, heading and body. */
    void paintEmptyPicture (juce::Graphics&, const juce::Drawable& picture, const juce::String& heading, const juce::String& body);

    static const char* const allFilteredOutHeading;
    static const char* const allFilteredOutBody;

private:
    void buttonClicked (juce::Button*) override;
    void timerCallback() override { poll(); }
    void startLoading();
    bool anyFilterSelected() const;

    QlsImageButton previousPage, nextPage;
    QlsImageAndTextButton refresh;
    QlsToggleAndTextButton filterToggle;
    juce::Rectangle<int> pictureArea, headingArea, bodyArea, indicatorArea;
    bool loaded = false, allFilteredOut = false, started = false;
    QlsLoadingSpinner spinner;
    int page = 1;
    int total = -1;
    int itemsOnPage = 0;
};

//==============================================================================
/** A paged panel over one of the context's paged lists, with its own empty-page texts. */
class PagedListResultsView : public PaginatedFilterableResultsView
{
public:
    PagedListResultsView (QlsInstance& context, QlsColourScheme& scheme, QlsPagedList& list, const char* emptySvg, const char* emptyHeading, const char* emptyBody);
    ~PagedListResultsView() override;

protected:
    void paintEmptyState (juce::Graphics&, bool allFilteredOut) override;
    bool isLoading() const override;
    bool isLoaded() const override;
    int getPageSize() const override;
    bool isFiltered() const override;
    std::shared_ptr<QlsMatchData> getPageData() const override;
    bool setFiltered (bool filtered) override;

    QlsPagedList& list;

private:
    std::unique_ptr<juce::Drawable> emptyPicture, filteredPicture;
    juce::String emptyHeading, emptyBody;
};

//==============================================================================
/** The user's favourites. */
class FavouritesResultsView : public PagedListResultsView
{
public:
    FavouritesResultsView (QlsInstance& context, QlsColourScheme& scheme);

protected:
    void loadPage (int page) override;
};

//==============================================================================
/** The loops the user has dragged into the host. */
class DragOutResultsView : public PagedListResultsView
{
public:
    DragOutResultsView (QlsInstance& context, QlsColourScheme& scheme);

protected:
    void loadPage (int page) override;
};
