/*
 * Defines the shared application record; static storage starts it zeroed.
 */
#include "core/qgapp.h"

QGAPP qgapp;
