/*
 * Emits the three list instantiations that the header declares extern for its includers.
 */
#include "cades/CadesReferences.h"

template class Tessarin::CDllList<Tessarin::PKI::CAdES::COcspResponsesID>;
template class Tessarin::CDllList<Tessarin::PKI::CAdES::CCrlValidatedID>;
template class Tessarin::CDllList<Tessarin::PKI::CAdES::CCrlOcspRef>;
