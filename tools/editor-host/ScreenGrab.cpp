/*
 * Copies a rectangle of the X root window into a JUCE image. grab() opens a connection, clips the
 * area, fetches the pixels and converts them one by one: maskShape() works out where each colour
 * sits in a pixel, and channel() scales it to 8 bits. A failure on the way leaves the result an
 * invalid image.
 */
#include "ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace screen_grab
{
    namespace
    {
        /** The shift that brings a colour mask's lowest bit to bit 0, and its width. */
        void maskShape (unsigned long mask, int& shift, int& bits)
        {
            // A mask of 0xF800 gives shift 11 and 5 bits. An empty mask gives 0 and 0; without the
            // test for zero the first loop would never end.
            shift = 0;
            bits = 0;

            while (mask != 0 && (mask & 1UL) == 0)
            {
                mask >>= 1;
                ++shift;
            }

            while ((mask & 1UL) != 0)
            {
                mask >>= 1;
                ++bits;
            }
        }

        juce::uint8 channel (unsigned long pixel, int shift, int bits)
        {
            // With no bits the divisor below would be zero.
            if (bits <= 0)
                return 0;

            const auto value = (pixel >> shift) & ((1UL << bits) - 1UL);
            // Wide channels lose their low bits (10 bits: 1023 becomes 255); narrow ones are
            // stretched over the full range (5 bits: 31 becomes 255, 16 becomes 131).
            return (juce::uint8) (bits >= 8 ? value >> (bits - 8) : (value * 255UL) / ((1UL << bits) - 1UL));
        }
    }

    juce::Image grab (juce::Rectangle<int> area)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return {};

        const auto root = DefaultRootWindow (display);
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, root, &attributes);
        // XGetImage fails with a BadMatch error if the rectangle reaches outside the root window.
        area = area.getIntersection ({ 0, 0, attributes.width, attributes.height });

        juce::Image result;

        if (! area.isEmpty())
        {
            // The server draws what is queued before it answers, so the picture is up to date.
            XSync (display, False);

            if (auto* image = XGetImage (display, root, area.getX(), area.getY(), (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap))
            {
                int redShift, redBits, greenShift, greenBits, blueShift, blueBits;
                maskShape (image->red_mask, redShift, redBits);
                maskShape (image->green_mask, greenShift, greenBits);
                maskShape (image->blue_mask, blueShift, blueBits);

                // Left uncleared, as the loop below writes each pixel.
                result = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
                juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);

                for (int y = 0; y < area.getHeight(); ++y)
                    for (int x = 0; x < area.getWidth(); ++x)
                    {
                        // XGetPixel deals with the image's depth and byte order, so only the masks
                        // matter here.
                        const auto p = XGetPixel (image, x, y);
                        pixels.setPixelColour (x, y, juce::Colour (channel (p, redShift, redBits), channel (p, greenShift, greenBits), channel (p, blueShift, blueBits)));
                    }

                XDestroyImage (image);
            }
        }

        XCloseDisplay (display);
        return result;
    }
}
