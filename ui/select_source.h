// Menu command 32772 "Seleccionar GPS ...": lets the user choose the GPS input and whether a
// complete NMEA log is recorded, then hands the choice to the engine. After Cancel nothing
// changes. The caller repaints the view afterwards.
#pragma once

#include "engine/mux_engine.h"

void SelectSource(MuxEngine &engine);
