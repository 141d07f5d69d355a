#pragma once

class ModelRun;

// The TAV index pass: GFTAV = 7 slope + soil + 6 vegetation + climate + geology
// + 5 human occupation + 6 APP over every pixel where all seven layers hold data.
void TavIndexPass(ModelRun& run);
