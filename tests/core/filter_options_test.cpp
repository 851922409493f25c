#include "core/service.hpp"
