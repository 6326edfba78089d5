#include "high/b.h"
#include "peer/p.h"
#include "nowhere/x.h"
