#pragma once

#include <QIcon>
#include <QImage>

// The pictures of the window's buttons, drawn here rather than loaded.
//
// A picture is 48 x 24 pixels, 24 bits per pixel: the normal image and the
// greyed image for a disabled button side by side. The colour of its
// bottom-left pixel (white in every picture) is the transparent colour.
enum ButtonMotif {
  bmZoomIn,   // blue magnifier with a green plus sign
  bmZoomOut,  // the same magnifier with a green minus sign
  bmFolder,   // open yellow folder with a green arrow
  bmTick,     // white tick on a green disc
  bmFloppy,   // floppy disk
  bmDoor,     // door
};

inline constexpr int kGlyphSize = 24;

QImage ButtonPicture(ButtonMotif motif);
// The icon of a picture: normal and disabled images with the key colour transparent.
QIcon ButtonIcon(const QImage& picture);
