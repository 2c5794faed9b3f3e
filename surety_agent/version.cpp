#include "surety_agent/version.hpp"
