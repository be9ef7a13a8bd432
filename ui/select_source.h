// The source selection: the menu command "Seleccionar GPS ..." runs it to choose the GPS
// input (local serial, remote by modem, log replay, UDP or none) and the NMEA logging.
#pragma once

class MuxEngine;

// Runs the selection dialog modally (no parent) with the logging check box preset from the
// engine's open log; after OK hands the new source, its display name and the logging choice
// to the engine's ApplySelection. After Cancel nothing changes.
void SelectSource(MuxEngine &engine);
