import { createContext, useContext } from 'react';

// The page's one API instance, shared by every screen.
export const APIContext = createContext(null);

export const useAPI = () => useContext(APIContext);
