// Values the bundle is built with (ui/build.mjs). Outside a bundle, as under vitest, they are empty.
declare const __BRELVANO_HELP_URL__: string | undefined;

export const HELP_URL: string = typeof __BRELVANO_HELP_URL__ === 'string' ? __BRELVANO_HELP_URL__ : '';
