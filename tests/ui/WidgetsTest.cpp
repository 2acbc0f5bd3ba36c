/*
 * Renders button widgets off screen and checks the resulting pixels, names, outlines and listener
 * counts, with no reference pictures. Each test makes its own QlsColourScheme and gives it a
 * palette through setColours before anything is drawn. render turns a component into an image, and
 * inkBounds reduces such an image to the rectangle that was drawn on. The check box test also has
 * to run the message loop, because a triggered click arrives as a posted message. The last test
 * goes past the widgets to the parsing and recolouring of the artwork behind them.
 */
#include "support/TestEnvironment.h"
#include "ui/look/QlsAssets.h"
#include "ui/widgets/QlsChoiceButton.h"
#include "ui/widgets/QlsImageButton.h"
#include "ui/widgets/QlsTextBubbleButton.h"
#include "ui/widgets/QlsTextButton.h"
#include "ui/widgets/QlsToggleAndTextButton.h"

#include <gtest/gtest.h>

namespace
{
    const SchemeColours dark;
    const SchemeColours light { 0xFFFFFFFF, 0xFFE0E0E0, 0xFF3366CC };
    // The square fills its view box from edge to edge, so the ink found in a picture is exactly
    // the area the button gave its icon.
    const juce::String square ("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\" width=\"10\" height=\"10\">"
                               "<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"#FFFFFF\"/></svg>");

    juce::Image render (juce::Component& c)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    /** The bounds of the pixels that are not transparent. */
    juce::Rectangle<int> inkBounds (const juce::Image& image)
    {
        // An image with nothing drawn leaves this empty, which the case with the oversized margin
        // relies on.
        juce::Rectangle<int> ink;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });
        return ink;
    }
}

TEST (Widgets, AnImageButtonDrawsItsIconInsideItsMargin)
{
    QlsColourScheme scheme;
    scheme.setColours (dark, dark, 1.0f);

    struct Case
    {
        float margin;
        juce::Rectangle<int> ink;
    };
    // The margin comes off both sides of the 20 pixel button: 6 leaves 20 - 2 * 6 = 8 pixels
    // starting at 6, while 11 would leave -2, so nothing may be drawn.
    for (const auto& c : { Case { 0.0f, { 0, 0, 20, 20 } }, Case { 6.0f, { 6, 6, 8, 8 } }, Case { 11.0f, {} } })
    {
        QlsImageButton button ("icon", scheme, square);
        button.setSize (20, 20);
        button.setMargin (c.margin);
        EXPECT_EQ (inkBounds (render (button)), c.ink) << c.margin;
    }
}

TEST (Widgets, IconsFollowTheSchemeAndDimWhenTheirParentIsDisabled)
{
    QlsColourScheme scheme;
    scheme.setColours (dark, dark, 1.0f);
    juce::Component parent;
    parent.setSize (20, 20);
    QlsImageButton button ("icon", scheme, square);
    QlsImageButton empty ("empty", scheme);
    parent.addAndMakeVisible (button);
    button.setSize (20, 20);
    EXPECT_EQ (scheme.getNumListeners(), 1); // the button without artwork does not listen

    EXPECT_EQ (render (button).getPixelAt (10, 10).getARGB(), 0xFFFFFFFFu);
    // The same button is rendered again without being touched, so the black pixel below shows that
    // it heard the scheme change.
    scheme.setColours (light, light, 1.0f);
    EXPECT_EQ (render (button).getPixelAt (10, 10).getARGB(), 0xFF000000u);

    // Only the parent is disabled; JUCE components count as disabled when a parent is, and the
    // button has to draw accordingly.
    parent.setEnabled (false);
    // 153 is 60 % of 255, with one step of tolerance for rounding.
    EXPECT_NEAR (render (button).getPixelAt (10, 10).getAlpha(), 153, 1);

    QlsTextButton link ("link", scheme);
    QlsTextBubbleButton bubble ("Go", scheme);
    for (juce::Component* c : { (juce::Component*) &link, (juce::Component*) &bubble })
    {
        parent.addAndMakeVisible (c);
        c->setSize (60, 20);
    }
    link.setText ("MMMM");
    // Text edges are antialiased and glyph positions depend on the font, so the strongest pixel of
    // the whole image is compared rather than one at a fixed place.
    const auto maxAlpha = [] (const juce::Image& image)
    {
        int a = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                a = juce::jmax (a, (int) image.getPixelAt (x, y).getAlpha());
        return a;
    };
    // Both disabled pictures must be taken before the parent is enabled again, as the state is
    // read when the component draws.
    const auto disabledLink = maxAlpha (render (link));
    const auto disabledBubble = maxAlpha (render (bubble));
    parent.setEnabled (true);
    EXPECT_NEAR (disabledLink, maxAlpha (render (link)) / 2, 2);
    EXPECT_LT (disabledBubble, maxAlpha (render (bubble)));
}

TEST (Widgets, ACheckBoxFlipsOnEachClickAndListenersStillHearIt)
{
    QlsColourScheme scheme;
    scheme.setColours (dark, dark, 1.0f);
    QlsToggleAndTextButton box ("check", scheme);
    box.setSize (100, 24);
    int clicks = 0, stateChanges = 0;
    box.onClick = [&]
    { ++clicks; };
    box.onStateChange = [&]
    { ++stateChanges; };

    const auto before = render (box);
    // triggerClick only posts the click; without draining the loop the toggle state and the
    // counter would still be the old ones.
    box.triggerClick();
    qls::test::drainMessageLoop();
    EXPECT_TRUE (box.getToggleState());
    EXPECT_EQ (clicks, 1);
    // Taken between the two clicks, the only time the box is ticked.
    const auto ticked = render (box);
    box.triggerClick();
    qls::test::drainMessageLoop();
    EXPECT_FALSE (box.getToggleState());
    EXPECT_EQ (clicks, 2);

    // The tick changes the box's pixels.
    const auto box1 = box.getBoxRect().toNearestInt();
    int differing = 0;
    for (int y = box1.getY(); y < box1.getBottom(); ++y)
        for (int x = box1.getX(); x < box1.getRight(); ++x)
            differing += before.getPixelAt (x, y) != ticked.getPixelAt (x, y) ? 1 : 0;
    // Asking for more than 20 pixels keeps a few changed edge pixels from passing as a tick.
    EXPECT_GT (differing, 20);
}

TEST (Widgets, ChoiceButtonsRoundOnlyTheirOuterSides)
{
    QlsColourScheme scheme;
    scheme.setColours (dark, dark, 1.0f);

    struct Case
    {
        bool left, right;
    };
    // All four combinations, so that a side cannot take its rounding from the other one.
    for (const auto& c : { Case { true, true }, Case { false, false }, Case { true, false }, Case { false, true } })
    {
        QlsChoiceButton button ("Harmony", c.left, c.right, scheme);
        EXPECT_EQ (button.getName(), "Harmony-btn");
        button.setSize (80, 30);
        const auto& outline = button.getOutline();
        // The outline spans (0.5, 0.5) to (79.5, 29.5); points just inside its corners.
        EXPECT_EQ (! outline.contains (0.8f, 0.8f), c.left);
        // Each point lies 0.3 in from the corner on both axes. A square corner contains it; a
        // round one of radius r leaves it out once (r - 0.3) * 1.414 exceeds r, that is from a
        // radius of about 1 on.
        EXPECT_EQ (! outline.contains (0.8f, 29.2f), c.left);
        EXPECT_EQ (! outline.contains (79.2f, 0.8f), c.right);
        EXPECT_EQ (! outline.contains (79.2f, 29.2f), c.right);
    }

    QlsTextBubbleButton bubble ("Pop", scheme);
    EXPECT_EQ (bubble.getName(), "btnPop");
}

TEST (Widgets, EveryArtworkFileParsesAndIsDrawnInWhite)
{
    for (const auto* name : { "logo.svg", "menu-start.svg", "menu-matches.svg", "menu-favourites.svg", "menu-filter.svg", "user.svg", "user-guest.svg", "notification-error.svg", "popup-profile.svg", "popup-sounds.svg", "popup-settings.svg", "popup-logout.svg", "popup-login.svg" })
    {
        auto drawable = QlsImageComponentBase::parseSvg (qls::assets::text (name));
        // ASSERT rather than EXPECT, because the drawable is dereferenced right after.
        ASSERT_NE (drawable, nullptr) << name;

        // Recolouring white must reach every shape: nothing white is left afterwards.
        auto recoloured = QlsImageComponentBase::recoloured (*drawable, juce::Colours::red);
        juce::Image image (juce::Image::ARGB, 48, 48, true);
        {
            juce::Graphics g (image);
            recoloured->drawWithin (g, { 0.0f, 0.0f, 48.0f, 48.0f }, juce::RectanglePlacement::centred, 1.0f);
        }
        int inked = 0, other = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x)
            {
                const auto p = image.getPixelAt (x, y);
                // Transparent pixels carry no artwork colour and would only blur the counts.
                if (p.getAlpha() == 0)
                    continue;
                ++inked;
                // Pure red has no green or blue; up to 8 is allowed for rounding at half
                // transparent edges. White left over would show 255 in both.
                other += (p.getGreen() > 8 || p.getBlue() > 8) ? 1 : 0;
            }
        // Artwork that drew nothing would pass the colour check below without proving anything.
        EXPECT_GT (inked, 0) << name;
        EXPECT_EQ (other, 0) << name;
    }
}
