// The title and the text pages of the intro sequence: the title picture
// fading in, the credit pages after it and the greeting pages after the
// voxel flight. Each draws straight onto the screen in CaptionColour.
#pragma once

namespace driver {

// BlackOutPalette, DrawTitlePicture(TitlePicture), FadeInPalette.
void ShowTitle();

// SetPalette(BasePalette), ClearPage(screen), then the four credit pages:
// the first for 0.5 s, the others for 1.5 s each.
void ShowCredits();

// SetPalette(BasePalette), ClearPage(screen), then "GREETINGS..." and the
// thirteen greetings, each alone for 0.5 s.
void ShowGreetings();

}  // namespace driver
