#include "ruvo_runner/version.hpp"
