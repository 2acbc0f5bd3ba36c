/*
 * Draws components into images and judges them against stored PNG references. compareWithReference
 * saves the current picture first, then either replaces the reference, when the environment asks
 * for it, or loads the reference and compares pixel by pixel. A failure leaves behind a message
 * naming the files to open and, when the sizes agree, a picture of the differences.
 */
#include "Snapshot.h"

#include <algorithm>

namespace qls::test
{
    juce::Image renderSnapshot (juce::Component& component, float scale)
    {
        return component.createComponentSnapshot (component.getLocalBounds(), true, scale);
    }

    bool writePng (const juce::Image& image, const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        // FileOutputStream appends to an existing file, so without this the new PNG would land
        // behind the old one's bytes.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        return out.openedOk() && png.writeImageToStream (image, out);
    }

    juce::File snapshotReferenceFolder() { return juce::File (QLS_SNAPSHOT_REFERENCES); }
    juce::File snapshotOutputFolder() { return juce::File (QLS_SNAPSHOT_OUTPUT); }

    SnapshotComparison compareWithReference (const juce::Image& image, const juce::String& name)
    {
        // Levels per channel that count as equal, and the share of pixels allowed beyond them.
        constexpr int tolerance = 12;
        // For a 400 x 300 picture, 120000 pixels, this lets 240 pixels go beyond the tolerance.
        constexpr double allowedShare = 0.002;

        const auto actualFile = snapshotOutputFolder().getChildFile (name + ".png");
        const auto referenceFile = snapshotReferenceFolder().getChildFile (name + ".png");
        writePng (image, actualFile);

        // Returns before any comparison, so a run in this mode matches whatever was drawn.
        if (juce::SystemStats::getEnvironmentVariable ("QLS_UPDATE_SNAPSHOTS", {}) == "1")
        {
            writePng (image, referenceFile);
            return { true, "reference written: " + referenceFile.getFullPathName() };
        }

        // An absent or undecodable file gives an invalid image, which fails the comparison instead
        // of passing unnoticed.
        const auto reference = juce::ImageFileFormat::loadFrom (referenceFile);
        if (! reference.isValid())
            return { false, "no reference " + referenceFile.getFullPathName() + "; this run's picture: " + actualFile.getFullPathName() };

        // The loop below uses one pair of coordinates for both images, so their sizes must agree
        // first.
        if (reference.getBounds() != image.getBounds())
            return { false, "size " + image.getBounds().toString() + " differs from the reference's " + reference.getBounds().toString() + "; look at " + actualFile.getFullPathName() };

        // Cleared to transparent, so that only the pixels marked red show.
        juce::Image diff (juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
        int beyond = 0, worst = 0;
        for (int y = 0; y < image.getHeight(); ++y)
        {
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto a = image.getPixelAt (x, y), b = reference.getPixelAt (x, y);
                // The channel that differs most decides: blue 30 against 43 with the rest equal
                // gives 13, which is beyond the tolerance of 12, while 30 against 42 still passes.
                const auto d = std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
                // Tracks tolerated pixels too, so it is the largest difference in the whole
                // picture.
                worst = juce::jmax (worst, d);
                if (d > tolerance)
                {
                    ++beyond;
                    diff.setPixelAt (x, y, juce::Colours::red);
                }
            }
        }

        const auto share = (double) beyond / (double) (image.getWidth() * image.getHeight());
        if (share <= allowedShare)
            return { true, {} };

        const auto diffFile = snapshotOutputFolder().getChildFile (name + "-diff.png");
        writePng (diff, diffFile);
        return { false, juce::String (beyond) + " pixels differ (worst by " + juce::String (worst) + " levels); look at " + actualFile.getFullPathName() + " against " + referenceFile.getFullPathName() + " (differences in red: " + diffFile.getFullPathName() + ")" };
    }
}
