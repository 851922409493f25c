#include "core/filter_canonicalization.hpp"
