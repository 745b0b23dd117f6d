// Compiled by the layer tests with one layer's include root: only the board
// layer and the tool may include the board.
#include "Board/Board.h"
