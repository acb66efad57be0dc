// Host build: generated interface headers include this on Windows only; nothing to add here.
#pragma once
#include <rpc.h>
