#pragma once
#include "high/b.h"
#include "peer/p.h"
#include <vector>
