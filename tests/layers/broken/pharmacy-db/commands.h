#pragma once
// pharmacy-db's own header, by its bare name: allowed.
