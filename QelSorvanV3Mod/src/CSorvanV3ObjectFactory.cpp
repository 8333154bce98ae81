#include "CSorvanV3ObjectFactory.h"

CSorvanV3ObjectFactory::CSorvanV3ObjectFactory() {}

CSorvanV3ObjectFactory::~CSorvanV3ObjectFactory() {}
